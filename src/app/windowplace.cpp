#include "app/windowplace.h"

#include <algorithm>

QRect WindowGeometryFor(const QSize& wanted, const QRect& available, const QMargins& frame)
{
    // The frame (title bar, borders) has to fit on the screen as well.
    const QSize room(std::max(available.width() - frame.left() - frame.right(), 1),
                     std::max(available.height() - frame.top() - frame.bottom(), 1));
    const QSize size = wanted.boundedTo(room);
    QRect geometry(QPoint(0, 0), size);
    geometry.moveCenter(available.center());
    geometry.moveLeft(std::max(geometry.left(), available.left() + frame.left()));
    geometry.moveTop(std::max(geometry.top(), available.top() + frame.top()));
    return geometry;
}
