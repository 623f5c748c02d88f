#include "app/tfwb.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "anaf/oauth2callback.h"
#include "common/childprocess.h"
#include "common/deployment.h"

namespace {
QString BrowserProgram()
{
    const QString configured = ReadDeployment(DeploymentKeys::OAuthBrowser);
    if (!configured.isEmpty())
        return configured;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tivra-oauth-browser"));
}
} // namespace

const QString TfWb::kUserAgent =
    QStringLiteral("Mozilla/5.0 (compatible, MSIE 11, Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko");

TfWb::TfWb(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fWb"));
    setWindowTitle(QStringLiteral("fWb"));
    lb = new QLabel(kWaiting, this);
    lb->setAlignment(Qt::AlignCenter);
    lb->setWordWrap(true);
    QFont font = lb->font();
    font.setBold(true);
    font.setPointSize(16);
    lb->setFont(font);
    // Offered once the browser program has ended without reaching the callback address.
    renunta = new QPushButton(QStringLiteral("Renunta"), this);
    renunta->setObjectName(QStringLiteral("renunta"));
    renunta->hide();
    connect(renunta, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(lb, 1);
    layout->addWidget(renunta, 0, Qt::AlignHCenter);
    setMinimumSize(kDesignSize);
    resize(kDesignSize);
    tm = new QTimer(this);
    tm->setInterval(100);
    connect(tm, &QTimer::timeout, this, &TfWb::tmTimer);
}

TfWb::~TfWb() = default;

QString TfWb::Browse(const QString& startUrl, const QString& callbackPrefix)
{
    StartURL = startUrl;
    CallbackPrefix = callbackPrefix;
    FitToMessage();
    exec();
    return FinalURL;
}

void TfWb::FitToMessage()
{
    // The design size at the least; wider when one word of the message is wider, higher for as many
    // lines as the message wraps to (the large type grows with the desktop's fonts), never past the
    // screen.
    const QMargins margins = layout()->contentsMargins();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics metrics(lb->font());
    int widestWord = 0;
    for (const QString& word : lb->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
    const int frame = 2 * lb->frameWidth() + 2 * lb->margin() + 2;
    const int width = std::min(std::max(kDesignSize.width(), widestWord + frame + margins.left() + margins.right()),
                               std::max(area.width() - 16, kDesignSize.width()));
    const int textWidth = width - margins.left() - margins.right();
    int height = margins.top() + margins.bottom() + lb->heightForWidth(textWidth);
    if (!renunta->isHidden())
        height += layout()->spacing() + renunta->sizeHint().height();
    height = std::min(std::max(kDesignSize.height(), height), std::max(area.height() - 16, kDesignSize.height()));
    setMinimumSize(width, height);
    resize(width, height);
    // Centred on the main window, inside the screen.
    QRect geometry(QPoint(0, 0), QSize(width, height));
    geometry.moveCenter(parentWidget() ? parentWidget()->geometry().center() : area.center());
    geometry.moveLeft(std::clamp(geometry.left(), area.left(), std::max(area.left(), area.right() - width)));
    geometry.moveTop(std::clamp(geometry.top(), area.top(), std::max(area.top(), area.bottom() - height)));
    move(geometry.topLeft());
}

void TfWb::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && layout())
        FitToMessage();
}

void TfWb::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfWb::done(int result)
{
    FormClose();
    QDialog::done(result);
}

bool TfWb::MatchesCallback(const QString& url) const
{
    // The callback address itself, never one that merely starts like it; an empty callback
    // matches nothing.
    return IsOAuth2CallbackAddress(url, CallbackPrefix);
}

void TfWb::CallbackReached(const QString& url)
{
    FinalURL = url;
    m_callbackReached = true;
    // Close outside the browser's own call stack.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            accept();
    });
}

bool TfWb::StartBrowser()
{
    auto child = std::make_unique<RedirectedChild>();
    if (child->OpenPipes() != RedirectedChild::PipeFailure::None)
        return false;
    ChildCommand command;
    command.program = BrowserProgram();
    // The user's certificate is for the authority's hosts alone.
    const QStringList certificateHosts = {ReadDeployment(DeploymentKeys::OAuthHost),
                                          ReadDeployment(DeploymentKeys::WsHost),
                                          ReadDeployment(DeploymentKeys::ApiHost)};
    command.arguments = {StartURL, CallbackPrefix, kUserAgent, ReadDeployment(DeploymentKeys::CaFile),
                         certificateHosts.join(QLatin1Char(','))};
    QString error;
    if (!child->Spawn(command, &error)) {
        qWarning("OAuth browser not started: %s", qPrintable(error));
        return false;
    }
    // Lines arrive on the reader thread; each is handled here, in order, by the window's thread.
    const quint64 session = m_session;
    auto pending = std::make_shared<QByteArray>();
    QPointer<TfWb> self(this);
    child->StartReading([self, session, pending](const QByteArray& piece) {
        *pending += piece;
        qsizetype end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray line = pending->left(end);
            pending->remove(0, end + 1);
            QMetaObject::invokeMethod(
                self.data(),
                [self, session, line] {
                    if (self && self->m_session == session)
                        self->BrowserLine(line);
                },
                Qt::QueuedConnection);
        }
    });
    wb = std::move(child);
    return true;
}

void TfWb::BrowserLine(const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QString rest = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));
    if (word == "loading") {
        m_loading = true;
    } else if (word == "url") {
        m_pageUrl = rest;
    } else if (word == "loaded") {
        const QString url = rest.mid(2);
        m_pageUrl = url;
        wbDownloadComplete(url, rest.startsWith(QLatin1Char('1')));
    } else if (word == "callback" && MatchesCallback(rest)) {
        CallbackReached(rest);
    }
}

void TfWb::FormShow()
{
    FinalURL.clear();
    m_callbackReached = false;
    m_loading = false;
    lb->setText(kWaiting);
    renunta->hide();
    FitToMessage();
    ++m_session;
    QTimer::singleShot(0, this, &TfWb::FormActivate);
    // Only an address the browser reached counts as the page's; before that there is none.
    m_pageUrl.clear();
    if (StartURL.trimmed().isEmpty())
        return;
    if (!StartBrowser()) {
        BrowserEnded(QStringLiteral("Browserul de autentificare nu a putut porni."));
        return;
    }
    tm->start();
}

void TfWb::BrowserEnded(const QString& text)
{
    // Nothing will come any more: the user is told and given a way out.
    tm->stop();
    lb->setText(text);
    renunta->show();
    FitToMessage();
    renunta->setDefault(true);
    renunta->setFocus();
}

void TfWb::FormActivate()
{
    if (StartURL.trimmed().isEmpty() && isVisible())
        reject();
}

void TfWb::wbDownloadComplete(const QString& url, bool ok)
{
    m_loading = false;
    Q_EMIT PageLoaded(url, ok);
    if (!wb || m_callbackReached)
        return;
    FinalURL = url;
    if (MatchesCallback(FinalURL) && isVisible())
        accept();
}

void TfWb::tmTimer()
{
    if (wb && !wb->IsRunning() && !m_callbackReached) {
        // Lines it wrote before it ended are still queued: they are handled first.
        QCoreApplication::sendPostedEvents(this);
        if (!m_callbackReached && isVisible())
            BrowserEnded(QStringLiteral("Browserul de autentificare s-a inchis inainte de autorizare."));
        return;
    }
    if (m_loading)
        return;
    if (MatchesCallback(FinalURL)) {
        tm->stop();
        if (isVisible())
            accept();
    }
}

void TfWb::FormClose()
{
    tm->stop();
    // The authorise address is this program's own request, never the authority's answer.
    if (!m_callbackReached)
        FinalURL = m_pageUrl == StartURL ? QString() : m_pageUrl;
    ++m_session;
    if (!wb)
        return;
    // Its input closed, the browser ends by itself.
    wb->Stop();
    wb.reset();
}
