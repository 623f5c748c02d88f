#include "app/elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace {
// One line: line breaks of a message show as blanks.
QString OneLine(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}
} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::SetMaxLines(int lines)
{
    m_maxLines = std::max(lines, 1);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::Lines(int width, int maxLines) const
{
    const QString line = OneLine(text());
    const QFontMetrics metrics = fontMetrics();
    if (maxLines == 1 || metrics.horizontalAdvance(line) <= width)
        return {metrics.elidedText(line, Qt::ElideRight, width)};
    QTextLayout layout(line, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine wrapped = layout.createLine(); wrapped.isValid(); wrapped = layout.createLine()) {
        wrapped.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            // The last line there is room for: the rest of the text, cut to the width.
            lines << metrics.elidedText(line.mid(wrapped.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << line.mid(wrapped.textStart(), wrapped.textLength());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::WidthForLines(int lines) const
{
    const QMargins margins = contentsMargins();
    const QString line = OneLine(text());
    const int whole = fontMetrics().horizontalAdvance(line) + 1;
    const auto fits = [&](int width) { return Lines(width, lines).join(QString()) == line; };
    // The narrowest width that holds it: more width never takes more lines.
    int low = std::min(whole, std::max(1, whole / std::max(lines, 1)));
    int high = whole;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (fits(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return high + margins.left() + margins.right();
}

QString ElidedLabel::ShownText() const
{
    const QString shown = Lines(contentsRect().width()).join(QString());
    return shown == OneLine(text()) ? text() : shown;
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(OneLine(text())) + margins.left() + margins.right() + 2,
            minimumSizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // As high as the lines it needs at its present width: a status bar grows to what its labels
    // need at least, whatever its window's layout makes of heightForWidth.
    const int height = m_maxLines > 1 ? heightForWidth(width()) : QLabel::minimumSizeHint().height();
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")), height};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int lines = int(Lines(width - margins.left() - margins.right()).size());
    const int oneLine = QLabel::sizeHint().height();
    return oneLine + (lines - 1) * fontMetrics().lineSpacing();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Another width may take another number of lines.
    if (m_maxLines > 1 && event->size().width() != event->oldSize().width())
        updateGeometry();
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    const QStringList lines = Lines(area.width());
    if (lines.size() == 1) {
        style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                              lines.front(), foregroundRole());
        return;
    }
    // The lines as a block placed by the label's alignment.
    const int spacing = fontMetrics().lineSpacing();
    const int height = int(lines.size()) * spacing;
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (QString line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1); // the blank where the line breaks
        const QRect row(area.left(), top, area.width(), spacing);
        style()->drawItemText(&painter, row, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, palette(), isEnabled(),
                              line, foregroundRole());
        top += spacing;
    }
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // The whole text when it is cut; a tooltip set on purpose otherwise.
        if (IsElided()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            return true;
        }
    }
    return QLabel::event(event);
}
