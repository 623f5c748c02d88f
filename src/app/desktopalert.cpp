#include "app/desktopalert.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

DesktopAlert::DesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_caption(new QLabel(this)),
      m_message(new QLabel), m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("alterta_facturi_noi"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    m_caption->setTextFormat(Qt::PlainText);
    // Messages carry outside text (a validator's answer, a file name): never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setCursor(Qt::PointingHandCursor);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_message);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addWidget(m_scroll, 1);
    resize(kWidth, kMinimumHeight);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &DesktopAlert::Close);
}

void DesktopAlert::Show(const QString& caption, const QString& message)
{
    const QString errorStart = kErrorMark + QLatin1Char('\n');
    const bool error = message.startsWith(errorStart);
    const QString shown = m_gathering.Add(error ? message.mid(errorStart.size()) : message, error, IsShowing());
    m_text = error ? errorStart + shown : shown;
    m_caption->setText(caption);
    FitToText();
    show();
    raise();
    m_hideTimer.start(ShowTime);
}

QString DesktopAlert::FittedText(const QString& text, int width) const
{
    const QFontMetrics metrics(m_message->font());
    const QChar breakAfter(0x200B); // a zero-width space: a place where the line may break
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) <= width)
                continue;
            // A path breaks after its separators; a part still too wide keeps its two ends.
            QStringList parts;
            QString part;
            for (const QChar c : word) {
                part += c;
                if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
                    parts << part;
                    part.clear();
                }
            }
            if (!part.isEmpty())
                parts << part;
            for (QString& p : parts)
                if (metrics.horizontalAdvance(p) > width)
                    p = metrics.elidedText(p, Qt::ElideMiddle, width);
            word = parts.join(breakAfter);
        }
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

void DesktopAlert::FitToText()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = std::min(kWidth, area.width() - 16);
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = width - margins.left() - margins.right();
    // The room a line has in the label, a scroll bar beside it included (a long text scrolls).
    const int room = textWidth - 2 * m_message->margin() - 4 - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QString fitted = FittedText(m_text, room);
    m_message->setText(fitted);
    // A message shown cut is whole in the tooltip.
    const bool cut = QString(fitted).remove(QChar(0x200B)) != m_text;
    m_message->setToolTip(cut ? m_text : QString());
    setToolTip(m_message->toolTip());
    const int wanted = margins.top() + margins.bottom() + layout()->spacing() + m_caption->sizeHint().height() +
                       m_message->heightForWidth(textWidth) + 2;
    // Most of the screen at the most: past that the text scrolls.
    const int height = std::clamp(wanted, kMinimumHeight, std::max(kMinimumHeight, area.height() * 2 / 3));
    setFixedSize(width, height);
    move(area.right() - width - 8, area.bottom() - height - 8);
}

void DesktopAlert::Close()
{
    m_hideTimer.stop();
    hide();
}

QString DesktopAlert::Caption() const
{
    return m_caption->text();
}

QString DesktopAlert::Message() const
{
    return m_text;
}

QString DesktopAlert::ShownMessage() const
{
    return m_message->text();
}

void DesktopAlert::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    Q_EMIT MessageClick();
}
