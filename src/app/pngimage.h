#pragma once

#include <QByteArray>
#include <QImage>

// A PNG's bytes as an image (ARGB32), decoded by libpng; a null image when they are not a whole
// PNG. For the program's own pictures at start-up, where Qt's image reader would first list every
// picture plugin installed.
QImage DecodePng(const QByteArray& bytes);
