/*
 * Draws one laid-out page of a prepared report with a QPainter, then lets callers overlay
 * highlight rectangles on it. PaintPage takes the page from the report, looks each item's style up
 * by index in the report's style table and switches on the item kind. Lines, rectangles and
 * ellipses are stroked with the style's frame pen. Texts get their fill, then their lines where
 * PlaceText puts them, then their frame. Each function wraps its changes in save/restore, so the
 * caller's transform, pen and brush come back unchanged.
 */
#include "documents/report/reportpainter.h"

#include <memory>

#include <QPainter>

#include "documents/report/reporttext.h"

namespace {

void PaintFrame(QPainter& painter, const ItemStyle& style, const QRectF& r)
{
    // frameSides is a bit set of sides; zero means no frame, and the pen is left as it was.
    if (!style.frameSides)
        return;
    QPen pen(style.frameColor.isValid() ? style.frameColor : QColor(Qt::black));
    pen.setWidthF(style.frameWidth);
    // Square caps reach half the pen width past each end, so two sides that meet at a corner close
    // without a notch.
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

// The lines of a text where the layout made room for them (see PlaceText).
void PaintText(QPainter& painter, const TextMeasure& measure, const ItemStyle& style, const PageItem& item)
{
    // Painting only follows PlaceText's lines, top, box, line height and squeeze, so the drawn
    // text matches what the layout measured.
    const TextPlacement place = PlaceText(measure, item.text, style, item.rect);
    Qt::Alignment align = style.align & Qt::AlignHorizontal_Mask;
    // Each line is drawn on its own as a single line, so justified text falls back to left
    // alignment.
    if (align & Qt::AlignJustify)
        align = Qt::AlignLeft;
    // Each line's box is the line pitch less the font's leading, while top still moves by the full
    // pitch; with a pitch of 16 and a leading of 2 the boxes are 14 high and start 16 apart.
    const double lineHeight = place.lineHeight - measure.Leading();
    painter.save();
    painter.setClipRect(item.rect, Qt::IntersectClip);
    // A squeezed line is drawn in a box as much wider, then scaled back to the object's width.
    painter.translate(place.box.left(), 0);
    painter.scale(place.squeeze, 1);
    // The translation comes before the scale, so box.left is not squeezed; with a box 100 wide and
    // a squeeze of 0.8 the lines are laid into 125 units and scaled back to 100.
    const double width = place.box.width() / place.squeeze;
    double top = place.top;
    for (const QString& line : place.lines) {
        painter.drawText(QRectF(0, top, width, lineHeight), int(align | Qt::AlignTop | Qt::TextSingleLine), line);
        top += place.lineHeight;
    }
    painter.restore();
}

} // namespace

void PaintPage(QPainter& painter, const PreparedReport& report, int page)
{
    const std::shared_ptr<const PreparedPage> laidOut = report.Page(page);
    // A page the report cannot give draws nothing; holding the shared pointer keeps the page alive
    // while it is painted.
    if (!laidOut)
        return;
    const PreparedPage& p = *laidOut;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    int currentStyle = -1;
    // One slot per style, filled the first time a text of that style is drawn, and reused by every
    // later text of that style in this call.
    std::vector<std::unique_ptr<TextMeasure>> measures(report.styles.size());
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
                // The font is set again only when this text's style differs from the last text
                // drawn; lines and shapes never change it.
                if (currentStyle != item.style) {
                    painter.setFont(FontFor(style.font));
                    currentStyle = item.style;
                }
                // The pen is set for every text because a line or shape drawn in between replaces
                // it.
                painter.setPen(style.font.color.isValid() ? style.font.color : QColor(Qt::black));
                std::unique_ptr<TextMeasure>& measure = measures[size_t(item.style)];
                if (!measure)
                    measure = std::make_unique<TextMeasure>(style.font);
                PaintText(painter, *measure, style, item);
            }
            // The frame is drawn last, over the fill and the text.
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
    // An alpha of 110 out of 255 lets the text under a mark show through.
    QColor fill(255, 200, 0, 110);
    painter.setPen(QPen(QColor(230, 120, 0), 1));
    painter.setBrush(fill);
    for (const QRectF& r : marks)
        painter.drawRect(r);
    painter.restore();
}
