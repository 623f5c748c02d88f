#include "httpclient.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>
#include <QUrl>

#include "common/clock.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/durablefile.h"

namespace {

constexpr int kMaxRedirects = 5;
std::atomic<int> stallForTesting{0};

struct EasyFree
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Append(ListPtr& list, const QByteArray& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// Where the reply body goes: memory, or a file that only appears complete (QSaveFile), with a cap.
struct Sink
{
    QByteArray* memory = nullptr;
    QSaveFile* file = nullptr;
    qint64 limit = 0;
    qint64 received = 0;
    bool tooLarge = false;
    QString writeError; // why the reply file could not take a piece
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    sink->received += qint64(bytes);
    if (sink->received > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    if (sink->file) {
        if (!WriteAllBytes(*sink->file, data, qint64(bytes), &sink->writeError))
            return 0;
    } else {
        sink->memory->append(data, qsizetype(bytes));
    }
    return bytes;
}

// What ends an exchange before it completes, besides the size limit. The stall limit: no byte
// moving either way for that long, counted in real time like a socket's timeout. The deadline of
// the whole exchange, when it has one, counted on the program's clock (which a test may pin and
// move on). curl asks here while bytes move and about once a second while nothing does.
struct Watch
{
    qint64 stallMs = 0;
    bool bounded = false;
    qint64 deadlineAt = 0; // Clock::MonotonicMSecs()
    curl_off_t moved = -1; // bytes received and sent in this hop
    QElapsedTimer sinceMoved;
    bool stalled = false;
    bool pastDeadline = false;

    bool DeadlinePassed() const { return bounded && Clock::MonotonicMSecs() >= deadlineAt; }
    void StartHop()
    {
        moved = -1;
        sinceMoved.start();
    }
};

int CheckProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* watch = static_cast<Watch*>(user);
    if (received + sent != watch->moved) {
        watch->moved = received + sent;
        watch->sinceMoved.start();
    }
    watch->stalled = watch->sinceMoved.elapsed() >= watch->stallMs;
    watch->pastDeadline = watch->DeadlinePassed();
    return watch->stalled || watch->pastDeadline ? 1 : 0;
}

// Header lines move too (the body's counters do not count them).
size_t HeaderMoved(char*, size_t size, size_t count, void* user)
{
    static_cast<Watch*>(user)->sinceMoved.start();
    return size * count;
}

struct ClientIdentity
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};

// Runs for every new TLS context: the token's certificate and key become the client identity.
CURLcode UseClientIdentity(CURL*, void* sslCtx, void* user)
{
    const auto* identity = static_cast<const ClientIdentity*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    if (SSL_CTX_use_certificate(ctx, identity->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, identity->key) != 1)
        return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

// A redirect is followed only to the same host and port over https, so neither the client
// certificate, the Authorization header nor a body ever reaches another host.
bool SameOrigin(const QUrl& from, const QUrl& to)
{
    return to.isValid() && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && from.port(443) == to.port(443);
}

struct Hop
{
    CURLcode code = CURLE_OK;
    long status = 0;
    QString error;
    QString redirectTo;
};

// The body of a request that names a file: read whole before the first hop.
bool ReadBodyFile(const HttpRequest& request, QByteArray& body, HttpResult& result)
{
    if (request.bodyFile.isEmpty())
        return true;
    QFile file(request.bodyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        result.curlCode = CURLE_READ_ERROR;
        result.errorText = QStringLiteral("%1: %2").arg(request.bodyFile, file.errorString());
        return false;
    }
    body = file.readAll();
    return true;
}

// The address, https only and verified (TLS 1.2 or newer), no redirect followed by curl, and the
// watch over the stall limit and the deadline. `url`, `caPath` and `errorBuffer` outlive the hop.
void SetTransport(CURL* h, const HttpRequest& request, const QByteArray& url, const char* caPath, char* errorBuffer,
                  int stall, Watch& watch)
{
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     long(CURL_SSLVERSION_TLSv1_2 | (request.capTls12 ? CURL_SSLVERSION_MAX_TLSv1_2 : 0)));
    if (caPath)
        curl_easy_setopt(h, CURLOPT_CAINFO, caPath);
    // The stall limit, and the deadline of small calls: a download may take as long as it
    // keeps moving, a reply that trickles in must not hold the window.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(stall));
    watch.StartHop();
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderMoved);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch);
}

// The deployment's "connect_to" entries (host:port:address:port), as curl takes them.
ListPtr ConnectToList(const QString& connectTo)
{
    ListPtr mapping;
    for (const QString& entry : connectTo.split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts))
        Append(mapping, entry.toUtf8());
    return mapping;
}

// The request's headers, and an empty "Expect:" unless it names one (no wait for 100-continue).
ListPtr HeaderList(const HttpRequest& request)
{
    ListPtr headers;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        hasExpect = hasExpect || name.compare("Expect", Qt::CaseInsensitive) == 0;
        Append(headers, name + ": " + value);
    }
    if (!hasExpect)
        Append(headers, "Expect:");
    return headers;
}

// The method, and the body when this hop sends one. `method` and `body` outlive the hop.
void SetMethod(CURL* h, const QByteArray& method, bool sendBody, const QByteArray& body)
{
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" && sendBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
        if (sendBody) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        }
    }
}

// The file a reply streams into, when the request names one: it appears only when complete.
bool OpenReplyFile(const HttpRequest& request, std::unique_ptr<QSaveFile>& file, HttpResult& result)
{
    if (request.replyFile.isEmpty())
        return true;
    file = std::make_unique<QSaveFile>(request.replyFile);
    if (!file->open(QIODevice::WriteOnly)) {
        result.curlCode = CURLE_WRITE_ERROR;
        result.errorText = QStringLiteral("%1: %2").arg(request.replyFile, file->errorString());
        return false;
    }
    return true;
}

// One exchange, and why it ended when it failed: the size limit, the deadline, the stall limit,
// the reply file, else curl's own words.
Hop RunHop(CURL* h, const HttpRequest& request, const Sink& sink, const Watch& watch, const char* errorBuffer,
           int stall, const QString& deadlineText)
{
    Hop outcome;
    outcome.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
    char* location = nullptr;
    if (outcome.code == CURLE_OK && outcome.status >= 300 && outcome.status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        outcome.redirectTo = QString::fromUtf8(location);
    if (outcome.code == CURLE_OK)
        return outcome;
    if (sink.tooLarge) {
        outcome.error = QStringLiteral("Raspunsul depaseste %1 octeti").arg(request.limits.maxReplyBytes);
    } else if (watch.pastDeadline) {
        outcome.code = CURLE_OPERATION_TIMEDOUT;
        outcome.error = deadlineText;
    } else if (watch.stalled || outcome.code == CURLE_OPERATION_TIMEDOUT) {
        // Nothing moved for the stall limit (curl's own time-out is the connection's).
        outcome.code = CURLE_OPERATION_TIMEDOUT;
        outcome.error = QStringLiteral("Niciun octet primit in %1 secunde").arg(stall);
    } else if (!sink.writeError.isEmpty()) {
        outcome.error = QStringLiteral("%1: %2").arg(request.replyFile, sink.writeError);
    } else {
        outcome.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(outcome.code));
    }
    return outcome;
}

// The reply file of the last hop: put in place when the exchange succeeded, else dropped.
void FinishReplyFile(const HttpRequest& request, QSaveFile* file, CURLcode code, HttpResult& result)
{
    if (!file)
        return;
    QString commitError;
    if (code == CURLE_OK && !CommitSaveFile(*file, &commitError)) {
        result.curlCode = CURLE_WRITE_ERROR;
        result.errorText = QStringLiteral("%1: %2").arg(request.replyFile, commitError);
    } else if (code != CURLE_OK) {
        file->cancelWriting();
    }
}

} // namespace

HttpClient::HttpClient()
{
    GlobalInit();
}

HttpClient::~HttpClient() = default;

void HttpClient::SetStallSecondsForTesting(int seconds)
{
    stallForTesting = seconds;
}

int HttpClient::StallSeconds()
{
    if (stallForTesting > 0)
        return stallForTesting;
    const int configured = ReadDeployment(DeploymentKeys::StallSeconds);
    return configured > 0 ? configured : DeploymentKeys::StallSeconds.defaultValue;
}

HttpResult HttpClient::Get(const QString& url, const CallLimits& limits,
                           const std::vector<std::pair<QByteArray, QByteArray>>& headers)
{
    HttpRequest request(limits);
    request.url = url;
    request.headers = headers;
    return Perform(request);
}

HttpResult HttpClient::Perform(const HttpRequest& request)
{
    HttpResult result;
    QByteArray body = request.body;
    if (!ReadBodyFile(request, body, result)) {
        if (onError)
            onError(result.curlCode, result.errorText);
        return result;
    }

    const int stall = StallSeconds();
    const QString caFile = ReadDeployment(DeploymentKeys::CaFile);
    const QString connectTo = ReadDeployment(DeploymentKeys::ConnectTo);
    ClientIdentity identity{request.clientCert, request.clientKey};

    QByteArray method = request.method.toUpper();
    QUrl current(request.url);
    bool sendBody = method != "GET" && method != "HEAD";
    const QString deadlineText =
        QStringLiteral("Raspunsul nu a sosit in %1 secunde").arg(request.limits.deadlineSeconds);
    Watch watch;
    watch.stallMs = qint64(stall) * 1000;
    watch.bounded = request.limits.deadlineSeconds > 0;
    watch.deadlineAt = Clock::MonotonicMSecs() + qint64(request.limits.deadlineSeconds) * 1000;
    for (int hop = 0;; ++hop) {
        if (watch.DeadlinePassed()) {
            result.curlCode = CURLE_OPERATION_TIMEDOUT;
            result.errorText = deadlineText;
            break;
        }
        EasyPtr easy(curl_easy_init());
        if (!easy) {
            result.curlCode = CURLE_FAILED_INIT;
            result.errorText = QStringLiteral("curl_easy_init");
            break;
        }
        CURL* h = easy.get();
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        const QByteArray url = current.toString(QUrl::FullyEncoded).toUtf8();
        const QByteArray caPath = caFile.toLocal8Bit();
        SetTransport(h, request, url, caFile.isEmpty() ? nullptr : caPath.constData(), errorBuffer, stall, watch);
        const ListPtr mapping = ConnectToList(connectTo);
        if (mapping)
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, mapping.get());
        const ListPtr headers = HeaderList(request);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        SetMethod(h, method, sendBody, body);
        if (identity.cert && identity.key) {
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, UseClientIdentity);
            curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &identity);
        }

        result.body.clear();
        std::unique_ptr<QSaveFile> file;
        Sink sink;
        sink.memory = &result.body;
        sink.limit = request.limits.maxReplyBytes;
        if (!OpenReplyFile(request, file, result))
            break;
        sink.file = file.get();
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

        const Hop outcome = RunHop(h, request, sink, watch, errorBuffer, stall, deadlineText);
        if (outcome.code != CURLE_OK && sink.tooLarge)
            result.body.clear(); // a reply over its limit is not one the caller may read, not even in part
        result.curlCode = outcome.code;
        result.httpStatus = outcome.status;
        result.errorText = outcome.error;
        result.finalUrl = current.toString();

        const QUrl next = current.resolved(QUrl(outcome.redirectTo));
        if (!outcome.redirectTo.isEmpty() && hop < kMaxRedirects && SameOrigin(current, next)) {
            if (file)
                file->cancelWriting();
            // 301/302/303 turn into a GET without a body, as browsers do; 307/308 repeat the request.
            if (outcome.status != 307 && outcome.status != 308 && method != "GET") {
                method = "GET";
                sendBody = false;
            }
            current = next;
            continue;
        }
        FinishReplyFile(request, file.get(), outcome.code, result);
        break;
    }

    result.transportOk = result.curlCode == CURLE_OK;
    if (!result.transportOk && onError)
        onError(result.curlCode, result.errorText);
    return result;
}
