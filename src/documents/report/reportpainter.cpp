#include "documents/report/reportpainter.h"

#include <QPainter>

QFont FontFor(const FontSpec& desc)
{
    QFont font(desc.name);
    font.setPixelSize(std::max(1, desc.pixelHeight));
    font.setBold(desc.bold);
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strikeOut);
    // Metrics that do not follow the screen's hinting keep the layout the same on every device.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

void PaintFrame(QPainter& painter, const ItemStyle& style, const QRectF& r)
{
    if (!style.frameSides)
        return;
    QPen pen(style.frameColor.isValid() ? style.frameColor : QColor(Qt::black));
    pen.setWidthF(style.frameWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    if (style.frameSides & FrameLeft)
        painter.drawLine(r.topLeft(), r.bottomLeft());
    if (style.frameSides & FrameRight)
        painter.drawLine(r.topRight(), r.bottomRight());
    if (style.frameSides & FrameTop)
        painter.drawLine(r.topLeft(), r.topRight());
    if (style.frameSides & FrameBottom)
        painter.drawLine(r.bottomLeft(), r.bottomRight());
}

} // namespace

void PaintPage(QPainter& painter, const PreparedReport& report, int page)
{
    if (page < 0 || page >= report.PageCount())
        return;
    const std::shared_ptr<const PreparedPage> laidOut = report.Page(page);
    const PreparedPage& p = *laidOut;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    int currentStyle = -1;
    for (const PageItem& item : p.items) {
        const ItemStyle& style = report.styles[size_t(item.style)];
        switch (item.kind) {
        case PageItem::Kind::Line: {
            QPen pen(style.frameColor.isValid() ? style.frameColor : QColor(Qt::black));
            pen.setWidthF(style.frameWidth);
            painter.setPen(pen);
            painter.drawLine(item.rect.topLeft(), item.rect.bottomRight());
            break;
        }
        case PageItem::Kind::Rect:
        case PageItem::Kind::Ellipse: {
            QPen pen(style.frameColor.isValid() ? style.frameColor : QColor(Qt::black));
            pen.setWidthF(style.frameWidth);
            painter.setPen(pen);
            painter.setBrush(style.fill.isValid() ? QBrush(style.fill) : QBrush(Qt::NoBrush));
            if (item.kind == PageItem::Kind::Rect)
                painter.drawRect(item.rect);
            else
                painter.drawEllipse(item.rect);
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case PageItem::Kind::Text: {
            if (style.fill.isValid())
                painter.fillRect(item.rect, style.fill);
            if (!item.text.isEmpty()) {
                if (currentStyle != item.style) {
                    painter.setFont(FontFor(style.font));
                    currentStyle = item.style;
                }
                painter.setPen(style.font.color.isValid() ? style.font.color : QColor(Qt::black));
                const QRectF textRect = item.rect.adjusted(style.gapX, style.gapY, -style.gapX, -style.gapY);
                int flags = int(style.align);
                if (style.wordWrap)
                    flags |= Qt::TextWordWrap;
                // Texts that do not fit are cut at the object's edges.
                painter.save();
                painter.setClipRect(item.rect, Qt::IntersectClip);
                painter.drawText(textRect, flags, item.text);
                painter.restore();
            }
            PaintFrame(painter, style, item.rect);
            break;
        }
        }
    }
    painter.restore();
}

void PaintMarks(QPainter& painter, const std::vector<QRectF>& marks)
{
    painter.save();
    QColor fill(255, 200, 0, 110);
    painter.setPen(QPen(QColor(230, 120, 0), 1));
    painter.setBrush(fill);
    for (const QRectF& r : marks)
        painter.drawRect(r);
    painter.restore();
}
