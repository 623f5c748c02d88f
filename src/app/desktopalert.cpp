#include "app/desktopalert.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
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
    // Only errors of the work under way join those shown; anything else starts the box anew.
    if (!error || !IsShowing() || !m_gathering || m_errors.isEmpty()) {
        m_errors.clear();
        m_other.clear();
    }
    m_gathering = error;
    if (error)
        m_errors << message.mid(errorStart.size());
    else
        m_other = message;
    m_caption->setText(caption);
    m_message->setText(m_errors.isEmpty() ? m_other : errorStart + GatheredErrors());
    FitToText();
    show();
    raise();
    m_hideTimer.start(ShowTime);
}

QString DesktopAlert::GatheredErrors() const
{
    if (m_errors.size() < 2)
        return m_errors.join(QString());
    // Advice shared by the errors is said once, after them all.
    QStringList errors = m_errors;
    QStringList advice;
    for (QString& error : errors)
        for (const QString& line : m_advice) {
            if (line.isEmpty() || !error.contains(QLatin1Char('\n') + line))
                continue;
            error.remove(QLatin1Char('\n') + line);
            if (!advice.contains(line))
                advice << line;
        }
    QString text = errors.join(QStringLiteral("\n\n"));
    if (!advice.isEmpty())
        text += QStringLiteral("\n\n") + advice.join(QLatin1Char('\n'));
    return text;
}

void DesktopAlert::FitToText()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = std::min(kWidth, area.width() - 16);
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = width - margins.left() - margins.right();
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
    return m_message->text();
}

void DesktopAlert::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    Q_EMIT MessageClick();
}
