#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// One HTTPS request over libcurl (one easy handle per call). TLS is always verified (the system
// CA store, or the deployment setting "ca_file"), TLS 1.2 or newer; a redirect is followed only
// to the same https host; the 5 s limit is a stall limit, never a total one. The reply body
// reaches the caller whatever the HTTP status.
struct HttpRequest
{
    QByteArray method = "GET"; // GET, POST, ...
    QString url;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // name, value ("" value sends "Name:")
    QByteArray body;                                        // sent as is for POST when bodyFile is empty
    QString bodyFile;                                       // POST this file's bytes
    QString replyFile; // write the reply body straight into this file; it appears only when the
                       // exchange completed (a failed transfer leaves no file, or the old one)
    // Client certificate for the handshake (owned by the caller's CertStorage; kept alive by it).
    X509* clientCert = nullptr;
    EVP_PKEY* clientKey = nullptr;
    bool capTls12 = false; // for cards without RSA-PSS
    // A reply body larger than this fails the transfer (nothing half-written is kept).
    qint64 maxReplyBytes = qint64(1) << 30;
};

struct HttpResult
{
    bool transportOk = false; // the exchange completed (whatever the HTTP status)
    int curlCode = 0;
    long httpStatus = 0;
    QString errorText; // curl's text when transport failed
    QByteArray body;   // empty when the body went to replyFile
    QString finalUrl;  // the address that gave the reply (after same-host redirects)
    QString Text() const { return QString::fromUtf8(body); }
};

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called with (curl code, description) when the transport fails (the authority calls log it).
    // Never called for an HTTP status: the reply then reaches the caller as it is.
    std::function<void(int, const QString&)> onError;

    HttpResult Perform(const HttpRequest& request);
    HttpResult Get(const QString& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});

    // The stall limit: the deployment setting "stall_seconds" (default 5); tests lower it.
    static void SetStallSecondsForTesting(int seconds);
    static int StallSeconds();
};
