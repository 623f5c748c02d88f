#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// How much a call may receive and how long it may take in all. Besides these, every call ends on
// a stall: no byte moving for HttpClient::StallSeconds() (the socket's timeout, counted in real
// time). Replies kept in memory stay small and have a deadline; downloads streamed to a file are
// large and have none: they take as long as they keep moving.
struct CallLimits
{
    qint64 maxReplyBytes;
    int deadlineSeconds; // counted on the program's clock (Clock::MonotonicMSecs); 0: none
};

// The limits of every kind of call the program makes, in one place. A request is made with one
// of them (HttpRequest and AuthorityRequest have no default): a new call picks its kind here, or
// adds one.
namespace CallLimit {
inline constexpr qint64 kMiB = qint64(1) << 20;
// An invoice or declaration upload (a confirmation too): the authority's XML or JSON answer.
inline constexpr CallLimits kUpload{4 * kMiB, 60};
// A status check of one upload (e-Factura or e-Transport).
inline constexpr CallLimits kStatus{1 * kMiB, 60};
// One page of the message list.
inline constexpr CallLimits kMessageList{16 * kMiB, 60};
// An invoice's archive from the authority, streamed to a file.
inline constexpr CallLimits kArchive{64 * kMiB, 0};
// A PDF made by the authority's online conversion, kept in memory.
inline constexpr CallLimits kOnlinePdf{32 * kMiB, 180};
// The answers of the authorisation server's token endpoint (new token, refresh, revocation).
inline constexpr CallLimits kToken{4 * kMiB, 60};
// The checksum manifest of the tool archives.
inline constexpr CallLimits kToolManifest{4 * kMiB, 60};
// A tool archive from the maker's download host, streamed to a file.
inline constexpr CallLimits kToolArchive{1024 * kMiB, 0};
} // namespace CallLimit

// One HTTPS request over libcurl (one easy handle per call). TLS is always verified (the system
// CA store, or the deployment setting "ca_file"), TLS 1.2 or newer; a redirect is followed only
// to the same https host; the stall limit ends a transfer that stops moving, and the request's
// deadline, when it has one, bounds the whole exchange. The reply body reaches the caller whatever
// the HTTP status.
struct HttpRequest
{
    explicit HttpRequest(const CallLimits& callLimits) : limits(callLimits) {}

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
    // A reply body larger than limits.maxReplyBytes fails the transfer (nothing half-written is
    // kept); the whole exchange (redirects included) fails after limits.deadlineSeconds.
    CallLimits limits;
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
    HttpResult Get(const QString& url, const CallLimits& limits,
                   const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});

    // The stall limit in seconds: the deployment setting "stall_seconds" (default 5); tests lower it.
    static void SetStallSecondsForTesting(int seconds);
    static int StallSeconds();
};
