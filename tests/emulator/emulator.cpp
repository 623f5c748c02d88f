/*
 * Runs local TLS servers that stand in for the authority's hosts and points the program at them
 * through environment variables, which are put back at teardown. Four listeners are started:
 * "main", "ws", "untrusted" and "wrongname". Only "ws" asks for a client certificate, and it stops
 * requiring one when the optional flag is on; a fifth, closed port is only reserved. Every request
 * is journaled under the mutex and then answered from the route keyed by method, host and path:
 * queued replies first, then a handler, then a default, else 404. A reply can be delayed, dripped
 * in chunks or cut short.
 */
#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QUrlQuery>

#include "emulator/pkiinternal.h"
#include "support/envvar.h"

namespace {

// Orders lexicographically on method, host, then path so it can key std::map. Hosts are compared
// exactly and Serve lowercases the request host, so a route only matches if its host is registered
// in lower case.
struct RouteKey
{
    QByteArray method;
    QString host;
    QString path;
    bool operator<(const RouteKey& other) const
    {
        return std::tie(method, host, path) < std::tie(other.method, other.host, other.path);
    }
};

// The three reply sources of one route, tried by Serve in this order: queued replies, then the
// handler, then the fallback.
struct Route
{
    std::deque<EmulatorReply> queue;
    EmulatorHandler handler;
    std::optional<EmulatorReply> fallback;
};

// A port that nothing listens on: bind, read the number, close.
int FreePort()
{
    // The address is zeroed, so binding asks the kernel for any free port on loopback; getsockname
    // reads the chosen number back before the socket is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Gives the peer certificate's serial number as uppercase hex, or its subject in OpenSSL's
// one-line form. Gives an empty string when the connection is not TLS or the client sent no
// certificate.
QString ClientField(const SSL* ssl, bool serial)
{
    if (!ssl)
        return {};
    // The get1 variant takes a reference, which is why X509_free runs before returning.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert)
        return {};
    QString text;
    if (serial) {
        BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
        char* hex = BN_bn2hex(number);
        text = QString::fromLatin1(hex);
        OPENSSL_free(hex);
        BN_free(number);
    } else {
        char buffer[512];
        // A subject longer than the buffer is cut to fit it.
        X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
        text = QString::fromUtf8(buffer);
    }
    X509_free(cert);
    return text;
}

} // namespace

// The base builder; Json and Bytes start from it and only replace the content type.
EmulatorReply EmulatorReply::Xml(const QByteArray& body, int status)
{
    EmulatorReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "application/xml";
    return reply;
}

EmulatorReply EmulatorReply::Json(const QByteArray& body, int status)
{
    EmulatorReply reply = Xml(body, status);
    reply.contentType = "application/json";
    return reply;
}

EmulatorReply EmulatorReply::Bytes(const QByteArray& body, const QByteArray& contentType, int status)
{
    EmulatorReply reply = Xml(body, status);
    reply.contentType = contentType;
    return reply;
}

// A redirect carries no body, only the status and a Location header.
EmulatorReply EmulatorReply::Redirect(const QByteArray& location, int status)
{
    EmulatorReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers.append({"Location", location});
    return reply;
}

// Case-insensitive, and the first match wins. A header that is present but empty gives a non-null
// "" while an absent one gives a null QByteArray, so callers can tell them apart with isNull().
QByteArray EmulatorRequest::Header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second.isNull() ? QByteArray("") : header.second;
    }
    return {};
}

bool EmulatorRequest::HasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString EmulatorRequest::QueryItem(const QString& name) const
{
    // Fully decoded value of the first item with this name; empty when it is absent.
    return QUrlQuery(query).queryItemValue(name, QUrl::FullyDecoded);
}

struct AuthorityEmulator::Impl
{
    struct Listener
    {
        QString name;
        std::unique_ptr<httplib::SSLServer> server;
        std::thread thread;
        int port = 0;
    };

    // Guards routes, journal and stopped; the listener list is only touched from the constructor's
    // and destructor's thread.
    mutable std::mutex mutex;
    // The web-service host's handshake goes on without a client certificate.
    std::atomic<bool> wsCertificateOptional{false};
    std::condition_variable stopping;
    // Set once by the destructor, under the mutex, so that waiters in Sleep see it through the
    // condition variable.
    bool stopped = false;
    std::map<RouteKey, Route> routes;
    std::vector<EmulatorRequest> journal;
    std::vector<std::unique_ptr<Listener>> listeners;
    // The number of a port that nothing listens on, so connections to the closed host are refused.
    int closedPort = 0;
    // Put back when the emulator ends.
    std::vector<std::unique_ptr<EnvVar>> environment;

    // Sleeps unless the emulator is being torn down.
    void Sleep(int ms)
    {
        std::unique_lock lock(mutex);
        // The predicate ends the wait at once when the destructor sets stopped and notifies, so
        // pending delays and stalls never hold up teardown.
        stopping.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped; });
    }

    // Sets up one SSL server. Its context callback loads the server chain and key and fails setup
    // if either does not load. With requireClientCert, the handshake demands a certificate that
    // verifies against the client CA, unless the shared optional flag is on at the time of that
    // handshake.
    void Start(const QString& name, const QString& certKind, bool requireClientCert)
    {
        const std::string certFile = emulator_internal::ServerCertFile(certKind).toStdString();
        const std::string keyFile = emulator_internal::ServerKeyFile().toStdString();
        const std::string clientCa = EmulatorPki::Get().clientCaFile.toStdString();
        std::atomic<bool>* certificateOptional = &wsCertificateOptional;
        auto listener = std::make_unique<Listener>();
        listener->name = name;
        listener->server = std::make_unique<httplib::SSLServer>([=](SSL_CTX& ctx) {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
            if (SSL_CTX_use_certificate_chain_file(&ctx, certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(&ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
                return false;
            if (requireClientCert) {
                SSL_CTX_load_verify_locations(&ctx, clientCa.c_str(), nullptr);
                SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(clientCa.c_str()));
                SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
                // Decided per handshake, before the server asks for the certificate.
                SSL_CTX_set_client_hello_cb(
                    &ctx,
                    [](SSL* ssl, int*, void* optional) {
                        // The flag is read afresh at every ClientHello, so toggling it affects the
                        // next connection without restarting the server. Plain SSL_VERIFY_PEER
                        // still asks for a certificate but no longer fails the handshake when none
                        // is sent.
                        if (static_cast<std::atomic<bool>*>(optional)->load())
                            SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
                        return SSL_CLIENT_HELLO_SUCCESS;
                    },
                    certificateOptional);
            }
            return true;
        });
        httplib::SSLServer& server = *listener->server;
        // One request per connection, so every request makes a fresh TLS handshake and the
        // certificate rules above apply to each call.
        server.set_keep_alive_max_count(1);
        const auto handler = [this, name](const httplib::Request& request, httplib::Response& response) {
            Serve(name, request, response);
        };
        // Every path of every method goes to Serve; matching to routes happens there, not in
        // httplib.
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Patch(".*", handler);
        server.Delete(".*", handler);
        server.Options(".*", handler);
        listener->port = server.bind_to_any_port("127.0.0.1");
        // Shared with the thread so the wait below also ends if listen_after_bind returns at once
        // instead of running.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        listener->thread = std::thread([&server, ended] {
            server.listen_after_bind();
            *ended = true;
        });
        // stop() only reaches a server that already runs: one stopped before its thread got going
        // would then wait in accept() for ever, and so would the destructor's join.
        while (!server.is_running() && !*ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        listeners.push_back(std::move(listener));
    }

    int PortOf(const QString& name) const
    {
        for (const auto& listener : listeners) {
            if (listener->name == name)
                return listener->port;
        }
        // 0 for a name that was never started.
        return 0;
    }

    void Serve(const QString& listener, const httplib::Request& request, httplib::Response& response)
    {
        EmulatorRequest entry;
        entry.time = QDateTime::currentDateTime();
        entry.listener = listener;
        if (request.ssl) {
            const char* sni = SSL_get_servername(request.ssl, TLSEXT_NAMETYPE_host_name);
            entry.sni = sni ? QString::fromUtf8(sni) : QString();
        }
        // The port suffix is stripped at the last colon, e.g. "Host:443" becomes "Host", then
        // lowercased to "host", which is how routes and Count compare hosts.
        QString host = QString::fromStdString(request.get_header_value("Host"));
        if (const int colon = host.lastIndexOf(':'); colon >= 0)
            host.truncate(colon);
        entry.host = host.toLower();
        entry.method = QByteArray::fromStdString(request.method);
        entry.path = QString::fromStdString(request.path);
        const QString target = QString::fromStdString(request.target);
        if (const int question = target.indexOf('?'); question >= 0)
            entry.query = target.mid(question + 1);
        for (const auto& [name, value] : request.headers) {
            // httplib stores these connection details among the headers; they are left out so the
            // journal only shows what the client sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            entry.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        }
        entry.body = QByteArray::fromStdString(request.body);
        entry.bodyLength = entry.body.size();
        entry.bodySha256 = QCryptographicHash::hash(entry.body, QCryptographicHash::Sha256).toHex();
        entry.clientSubject = ClientField(request.ssl, false);
        entry.clientSerial = ClientField(request.ssl, true);

        EmulatorReply reply;
        reply.status = 404;
        reply.contentType = "text/plain";
        EmulatorHandler handler;
        {
            std::lock_guard lock(mutex);
            // The request is journaled before any route lookup, so unmatched 404 calls are
            // recorded as well. The queue is popped under the lock, so concurrent requests never
            // receive the same queued reply.
            journal.push_back(entry);
            const auto found = routes.find({entry.method, entry.host, entry.path});
            if (found != routes.end()) {
                Route& route = found->second;
                if (!route.queue.empty()) {
                    reply = route.queue.front();
                    route.queue.pop_front();
                } else if (route.handler) {
                    handler = route.handler;
                } else if (route.fallback) {
                    reply = *route.fallback;
                }
            }
        }
        // The handler runs after the lock is released; std::mutex is not recursive, so this lets a
        // handler call back into the emulator (Journal, Count) without deadlock.
        if (handler)
            reply = handler(entry);

        if (reply.delayBeforeHeadersMs > 0)
            Sleep(reply.delayBeforeHeadersMs);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name.toStdString(), value.toStdString());
        const std::string body = reply.body.toStdString();
        const std::string contentType = reply.contentType.toStdString();
        // Dripping applies only when no cut-off is set. The provider receives the offset already
        // sent; for a 10-byte body with 4-byte chunks it writes 4, 4, then 2 bytes, pausing before
        // each write.
        if (reply.dripChunkBytes > 0 && reply.dropAfterBytes < 0) {
            const size_t chunk = size_t(reply.dripChunkBytes);
            const int pause = reply.dripDelayMs;
            const std::function<void()> beforeChunk = reply.beforeChunk;
            response.set_content_provider(
                body.size(), contentType,
                [this, body, chunk, pause, beforeChunk](size_t offset, size_t, httplib::DataSink& sink) {
                    Sleep(pause);
                    if (beforeChunk)
                        beforeChunk();
                    sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
                    return true;
                });
            return;
        }
        if (reply.dropAfterBytes < 0) {
            response.set_content(body, contentType);
            return;
        }
        // Announces at least keep+1 bytes so the client always expects more than it gets. Body 100
        // with dropAfterBytes 40 announces 100 and sends 40; body 10 with 50 announces 11 and
        // sends 10. Returning false then ends the connection, after the optional stall.
        const size_t keep = std::min<size_t>(static_cast<size_t>(reply.dropAfterBytes), body.size());
        const int stallMs = reply.stallAfterBytesMs;
        // Announce the whole length, send part of it, then break the connection.
        response.set_content_provider(std::max<size_t>(body.size(), keep + 1), contentType,
                                      [this, body, keep, stallMs](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < keep) {
                                              sink.write(body.data() + offset, keep - offset);
                                              return true;
                                          }
                                          if (stallMs > 0)
                                              Sleep(stallMs);
                                          return false;
                                      });
    }
};

// "ws" is the only listener that requires a client certificate; "untrusted" and "wrongname" serve
// differently made certificates.
AuthorityEmulator::AuthorityEmulator() : m_impl(std::make_unique<Impl>())
{
    m_impl->Start("main", "server", false);
    m_impl->Start("ws", "server", true);
    m_impl->Start("untrusted", "untrusted", false);
    m_impl->Start("wrongname", "wrongname", false);
    m_impl->closedPort = FreePort();

    QStringList connectTo;
    for (const char* host : {kApiHost, kOAuthHost, kToolsHost, kCallbackHost, kOtherHost, kWsHost, kUntrustedHost,
                             kWrongNameHost, kClosedHost})
        connectTo << QStringLiteral("%1:443:127.0.0.1:%2").arg(host).arg(Port(host));

    const std::pair<const char*, QString> environment[] = {
        {"TIVRA_API_HOST", kApiHost},
        {"TIVRA_WS_HOST", kWsHost},
        {"TIVRA_OAUTH_HOST", kOAuthHost},
        {"TIVRA_DOWNLOAD_BASE", QStringLiteral("https://%1/").arg(kToolsHost)},
        {"TIVRA_CA_FILE", EmulatorPki::Get().rootCaFile},
        {"TIVRA_CONNECT_TO", connectTo.join(';')},
        {"TIVRA_STALL_SECONDS", QStringLiteral("30")},
    };
    // Set here and restored when the EnvVar objects are destroyed, which happens last in the
    // destructor, after the servers have stopped.
    for (const auto& [name, value] : environment)
        m_impl->environment.push_back(std::make_unique<EnvVar>(name, value.toUtf8()));
}

AuthorityEmulator::~AuthorityEmulator()
{
    {
        // stopped is set and sleepers are woken before stop(), so a reply that is delaying or
        // stalling returns and the server thread can be joined.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopped = true;
    }
    m_impl->stopping.notify_all();
    for (auto& listener : m_impl->listeners) {
        listener->server->stop();
        if (listener->thread.joinable())
            listener->thread.join();
    }
    m_impl->environment.clear();
}

void AuthorityEmulator::Reply(const QByteArray& method, const QString& host, const QString& path,
                              const EmulatorReply& reply)
{
    std::lock_guard lock(m_impl->mutex);
    // Appended in FIFO order; each queued reply is served once and takes precedence over the
    // handler and the default.
    m_impl->routes[{method, host, path}].queue.push_back(reply);
}

void AuthorityEmulator::SetDefault(const QByteArray& method, const QString& host, const QString& path,
                                   const EmulatorReply& reply)
{
    std::lock_guard lock(m_impl->mutex);
    // Replaces any earlier default; it is used whenever the queue is empty and no handler is set.
    m_impl->routes[{method, host, path}].fallback = reply;
}

void AuthorityEmulator::Handle(const QByteArray& method, const QString& host, const QString& path,
                               EmulatorHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    // Replaces any earlier handler for the same key; queued replies still win over it.
    m_impl->routes[{method, host, path}].handler = std::move(handler);
}

void AuthorityEmulator::SetWsClientCertificateOptional(bool optional)
{
    // Read at the next ClientHello on the ws listener; connections that are already established
    // are not affected.
    m_impl->wsCertificateOptional = optional;
}

void AuthorityEmulator::ClearRoutes()
{
    std::lock_guard lock(m_impl->mutex);
    // Removes queued replies, handlers and defaults alike, so every later request gets a 404.
    m_impl->routes.clear();
}

std::vector<EmulatorRequest> AuthorityEmulator::Journal() const
{
    std::lock_guard lock(m_impl->mutex);
    // Returns a copy taken under the lock, so a caller can read it while the servers keep
    // appending.
    return m_impl->journal;
}

int AuthorityEmulator::Count(const QString& host, const QString& path) const
{
    std::lock_guard lock(m_impl->mutex);
    int count = 0;
    for (const auto& entry : m_impl->journal) {
        // An empty path counts every request to the host. The host must be given in lower case to
        // match what Serve recorded.
        if (entry.host == host && (path.isEmpty() || entry.path == path))
            ++count;
    }
    return count;
}

void AuthorityEmulator::ClearJournal()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->journal.clear();
}

QString AuthorityEmulator::BaseUrl(const QString& host)
{
    // Always port 443; the connect-to mapping set in the constructor sends the connection to the
    // real local port.
    return QStringLiteral("https://%1:443").arg(host);
}

int AuthorityEmulator::Port(const QString& host) const
{
    if (host == kWsHost)
        return m_impl->PortOf("ws");
    if (host == kUntrustedHost)
        return m_impl->PortOf("untrusted");
    if (host == kWrongNameHost)
        return m_impl->PortOf("wrongname");
    if (host == kClosedHost)
        return m_impl->closedPort;
    // Any host not named above, including unknown names, maps to the "main" listener.
    return m_impl->PortOf("main");
}
