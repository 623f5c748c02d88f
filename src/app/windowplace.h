#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Where a window that would like to be `wanted` large goes on a screen whose free area is
// `available`, with a frame of `frame` around it: centred, frame included inside the area, and
// smaller when the area is smaller.
QRect WindowGeometryFor(const QSize& wanted, const QRect& available, const QMargins& frame);
