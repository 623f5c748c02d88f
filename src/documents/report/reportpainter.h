#pragma once

#include <vector>

#include <QRectF>

#include "documents/report/pagemodel.h"

class QPainter;

// The one way a built page is drawn: the preview, the printer, the PDF and the pictures all
// paint through here. The painter works in 1/96 inch; each caller only scales it to its device
// (the screen by zoom and its dots per inch, a printer or a PDF by its resolution over 96).
void PaintPage(QPainter& painter, const PreparedReport& report, int page);

// Rectangles drawn over the page to mark found texts.
void PaintMarks(QPainter& painter, const std::vector<QRectF>& marks);
