#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// How much a call may receive and how long it may take in all, besides the stall limit. Replies
// kept in memory stay small; only downloads streamed to a file are large, and those have no
// overall deadline (they may take as long as they keep moving).
struct CallLimits
{
    qint64 maxReplyBytes;
    int deadlineSeconds; // 0: none, only the stall limit
};

// The limits each kind of call picks.
namespace CallLimit {
inline constexpr qint64 kMiB = qint64(1) << 20;
// XML and JSON answers: upload and status replies, token replies, manifests. Also the default.
inline constexpr CallLimits kSmall{4 * kMiB, 60};
inline constexpr CallLimits kUpload = kSmall;
inline constexpr CallLimits kStatus = kSmall;
// One page of the message list.
inline constexpr CallLimits kMessageList{16 * kMiB, 60};
// A PDF made by the authority's online conversion, kept in memory.
inline constexpr CallLimits kOnlinePdf{32 * kMiB, 180};
// Response archives and tool archives, streamed to a file.
inline constexpr CallLimits kArchive{qint64(1) << 30, 0};
inline constexpr CallLimits kToolArchive{qint64(1) << 30, 0};
} // namespace CallLimit

// One HTTPS request over libcurl (one easy handle per call). TLS is always verified (the system
// CA store, or the deployment setting "ca_file"), TLS 1.2 or newer; a redirect is followed only
// to the same https host; the 5 s limit is a stall limit, and the request's deadline, when it has
// one, bounds the whole exchange. The reply body reaches the caller whatever the HTTP status.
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
    qint64 maxReplyBytes = CallLimit::kSmall.maxReplyBytes;
    // The whole exchange (redirects included) fails after this many seconds; 0: no deadline.
    int deadlineSeconds = CallLimit::kSmall.deadlineSeconds;

    void Use(const CallLimits& limits)
    {
        maxReplyBytes = limits.maxReplyBytes;
        deadlineSeconds = limits.deadlineSeconds;
    }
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
