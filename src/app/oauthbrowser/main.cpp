// tivra-oauth-browser: the OAuth window's browser, a program of its own so that the main program
// neither links nor starts the web engine. The OAuth window starts it for one authorisation:
//   tivra-oauth-browser START_URL CALLBACK_PREFIX USER_AGENT [CA_FILE [CERTIFICATE_HOSTS]]
// It loads START_URL in a page that is never shown and reports on standard output, one line each:
//   loading            a load began
//   url <address>      the page's address changed
//   loaded <0|1> <address>
//   callback <address> a navigation to the callback address, refused before anything was sent
// It ends when its standard input reaches end of file (the window closed) or after the callback.
// The user's client certificate is offered only to CERTIFICATE_HOSTS (the authority's hosts,
// separated by commas); without them, to no site.
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

#include <QApplication>

#include <QFile>
#include <QInputDialog>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "anaf/certificatehosts.h"
#include "anaf/oauth2callback.h"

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
bool ChainTrustedByCaFile(const QString& caFile, const QList<QSslCertificate>& chain, const QString& host)
{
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
    CallbackPage(QWebEngineProfile* profile, std::function<bool(const QString&)> onNavigate, QObject* parent)
        : QWebEnginePage(profile, parent), m_onNavigate(std::move(onNavigate))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // A redirect to the callback comes here too, before anything is sent to its host.
        if (isMainFrame && m_onNavigate && m_onNavigate(url.toString(QUrl::FullyEncoded)))
            return false;
        return true;
    }

private:
    std::function<bool(const QString&)> m_onNavigate;
};

void Report(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Address(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toUtf8();
}

void ChooseCertificate(QWebEngineClientCertificateSelection selection, const QStringList& authorityHosts)
{
    // Any other site that asks learns nothing of who the user is.
    if (!MayPresentClientCertificate(selection.host(), authorityHosts)) {
        selection.selectNone();
        return;
    }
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
        QInputDialog::getItem(nullptr, QStringLiteral("fWb"), QStringLiteral("Certificat"), names, 0, false, &ok);
    const qsizetype index = names.indexOf(chosen);
    if (ok && index >= 0)
        selection.select(certificates.at(index));
    else
        selection.selectNone();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: tivra-oauth-browser START_URL CALLBACK_PREFIX USER_AGENT [CA_FILE [CERTIFICATE_HOSTS]]\n");
        return 2;
    }
    const QString startUrl = args.at(1);
    const QString callbackPrefix = args.at(2);
    const QString caFile = args.value(4);
    const QStringList certificateHosts = args.value(5).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // The window that started us closes our input when it is done; so does its end.
    std::thread([&app] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }).detach();

    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setHttpUserAgent(args.at(3));
    QWebEngineView view;
    auto* page = new CallbackPage(
        profile,
        [&callbackPrefix](const QString& url) {
            // The callback address itself (scheme, host, port and path), never one that merely
            // starts like it; an empty callback matches nothing.
            if (!IsOAuth2CallbackAddress(url, callbackPrefix))
                return false;
            Report("callback " + url.toUtf8());
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            return true;
        },
        &view);
    QObject::connect(page, &QWebEnginePage::certificateError, page, [caFile](const QWebEngineCertificateError& error) {
        auto copy = error;
        if (ChainTrustedByCaFile(caFile, copy.certificateChain(), copy.url().host()))
            copy.acceptCertificate();
        else
            copy.rejectCertificate();
    });
    QObject::connect(page, &QWebEnginePage::selectClientCertificate, page,
                     [certificateHosts](QWebEngineClientCertificateSelection selection) {
                         ChooseCertificate(selection, certificateHosts);
                     });
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [] { Report("loading"); });
    QObject::connect(page, &QWebEnginePage::urlChanged, page, [](const QUrl& url) { Report("url " + Address(url)); });
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [page](bool ok) { Report(QByteArray(ok ? "loaded 1 " : "loaded 0 ") + Address(page->url())); });
    view.setPage(page);
    // Never on screen: the window that started us shows a waiting label instead.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1024, 768);
    view.show();
    page->setUrl(QUrl(startUrl));
    return app.exec();
}
