#include "app/tfwb.h"

#include <memory>

#include <QFile>
#include <QFont>
#include <QInputDialog>
#include <QLabel>
#include <QShowEvent>
#include <QSslCertificate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "common/deployment.h"

namespace {
struct X509Free
{
    void operator()(X509* p) const { X509_free(p); }
};
struct StoreFree
{
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree
{
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct StackFree
{
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ToX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

// The browser trusts what the HTTP client trusts: a chain that verifies against the configured CA
// file, for the page's host. Without a CA file the browser's own verdict stands.
bool ChainTrustedByCaFile(const QList<QSslCertificate>& chain, const QString& host)
{
    const QString caFile = ReadDeployment(DeploymentKeys::CaFile);
    if (caFile.isEmpty() || chain.isEmpty() || host.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData()) != 1)
        return false;
    X509Ptr leaf = ToX509(chain.first());
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!leaf || !untrusted)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr cert = ToX509(chain.at(i));
        if (cert && sk_X509_push(untrusted.get(), cert.get()) > 0)
            cert.release();
    }
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const QByteArray hostName = host.toUtf8();
    X509_VERIFY_PARAM_set1_host(param, hostName.constData(), size_t(hostName.size()));
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(ctx.get()) == 1;
}

// The page that refuses to load the callback address and hands it to the window instead.
class CallbackPage final : public QWebEnginePage
{
public:
    CallbackPage(QWebEngineProfile* profile, std::function<bool(const QUrl&)> onNavigate, QObject* parent)
        : QWebEnginePage(profile, parent), m_onNavigate(std::move(onNavigate))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // A redirect to the callback comes here too, before anything is sent to its host.
        if (isMainFrame && m_onNavigate && m_onNavigate(url))
            return false;
        return true;
    }

private:
    std::function<bool(const QUrl&)> m_onNavigate;
};
} // namespace

const QString TfWb::kUserAgent =
    QStringLiteral("Mozilla/5.0 (compatible, MSIE 11, Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko");

TfWb::TfWb(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fWb"));
    setWindowTitle(QStringLiteral("fWb"));
    lb = new QLabel(QStringLiteral("Se asteapta tokenul!!!"), this);
    lb->setAlignment(Qt::AlignCenter);
    lb->setWordWrap(true);
    QFont font = lb->font();
    font.setBold(true);
    font.setPointSize(16);
    lb->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lb);
    setFixedSize(295, 97);
    tm = new QTimer(this);
    tm->setInterval(100);
    connect(tm, &QTimer::timeout, this, &TfWb::tmTimer);
}

TfWb::~TfWb() = default;

QString TfWb::Browse(const QString& startUrl, const QString& callbackPrefix)
{
    StartURL = startUrl;
    CallbackPrefix = callbackPrefix;
    if (parentWidget()) {
        const QRect area = parentWidget()->geometry();
        move(area.center() - rect().center());
    }
    exec();
    return FinalURL;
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
    // An empty prefix would match every address, about:blank included.
    return !CallbackPrefix.isEmpty() && url.startsWith(CallbackPrefix);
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

void TfWb::FormShow()
{
    FinalURL.clear();
    m_callbackReached = false;
    m_loading = false;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setHttpUserAgent(kUserAgent);
    wb = new QWebEngineView(this);
    auto* page = new CallbackPage(
        profile,
        [this](const QUrl& url) {
            const QString text = url.toString(QUrl::FullyEncoded);
            if (!MatchesCallback(text))
                return false;
            CallbackReached(text);
            return true;
        },
        wb);
    connect(page, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
        auto copy = error;
        if (ChainTrustedByCaFile(copy.certificateChain(), copy.url().host()))
            copy.acceptCertificate();
        else
            copy.rejectCertificate();
    });
    connect(page, &QWebEnginePage::selectClientCertificate, this,
            [this](QWebEngineClientCertificateSelection selection) {
                const QList<QSslCertificate> certificates = selection.certificates();
                if (certificates.size() == 1) {
                    selection.select(certificates.first());
                    return;
                }
                QStringList names;
                for (const QSslCertificate& certificate : certificates)
                    names << certificate.subjectDisplayName() + QStringLiteral(" (") + certificate.serialNumber() +
                                 QLatin1Char(')');
                bool ok = false;
                const QString chosen =
                    QInputDialog::getItem(this, windowTitle(), QStringLiteral("Certificat"), names, 0, false, &ok);
                const qsizetype index = names.indexOf(chosen);
                if (ok && index >= 0)
                    selection.select(certificates.at(index));
                else
                    selection.selectNone();
            });
    wb->setPage(page);
    connect(wb, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
    connect(wb, &QWebEngineView::loadFinished, this, &TfWb::wbDownloadComplete);
    // Out of sight: the user sees only the waiting label.
    wb->setGeometry(width() + 10, height() + 10, 1024, 768);
    wb->show();
    wb->setUrl(QUrl(QStringLiteral("about:blank")));
    if (!StartURL.trimmed().isEmpty())
        wb->setUrl(QUrl(StartURL));
    wb->lower();
    lb->raise();
    tm->start();
    QTimer::singleShot(0, this, &TfWb::FormActivate);
}

void TfWb::FormActivate()
{
    if (StartURL.trimmed().isEmpty() && isVisible())
        reject();
}

void TfWb::wbDownloadComplete(bool)
{
    m_loading = false;
    if (!wb || m_callbackReached)
        return;
    FinalURL = wb->url().toString(QUrl::FullyEncoded);
    if (MatchesCallback(FinalURL) && isVisible())
        accept();
}

void TfWb::tmTimer()
{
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
    if (!wb)
        return;
    if (!m_callbackReached)
        FinalURL = wb->url().toString(QUrl::FullyEncoded);
    wb->stop();
    wb->deleteLater();
    wb = nullptr;
}
