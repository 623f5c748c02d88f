#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The local authority emulator: HTTPS servers on 127.0.0.1 (random ports) that stand in for the
// authority's hosts and the maker's download host, with a test PKI made once per test process.
//
// While an AuthorityEmulator lives it sets these deployment variables (and restores the old
// values when it goes away):
//   TIVRA_API_HOST       host of bearer-token calls            = AuthorityEmulator::kApiHost
//   TIVRA_WS_HOST        host of certificate (mTLS) calls      = AuthorityEmulator::kWsHost
//   TIVRA_OAUTH_HOST     host of the OAuth endpoints           = AuthorityEmulator::kOAuthHost
//   TIVRA_DOWNLOAD_BASE  base address of the tool archives     = "https://tools.maker.test/"
//   TIVRA_CA_FILE        PEM file of the emulator's root CA (the only CA the client trusts)
//   TIVRA_CONNECT_TO     "host:443:127.0.0.1:port;..." for every host below, handed to
//                        CURLOPT_CONNECT_TO, so the URLs keep the real host names (SNI and host
//                        name checks stay real)
//   TIVRA_STALL_SECONDS  the HTTP client's stall limit, 30 s: far beyond any scripted delay, so a
//                        loaded machine never turns a slow answer into a stall (tests of the limit
//                        set a short one themselves, tests/support/stalllimit.h)
// Addresses therefore look like "https://api.anaf.test:443/test/FCTEL/rest/upload?...".
//
// Hosts:
//   kApiHost, kOAuthHost, kToolsHost, kCallbackHost: server authentication only.
//   kWsHost: mutual TLS; a client certificate signed by the emulator's client CA is required
//            (asked for but optional after SetWsClientCertificateOptional(true)).
//   kUntrustedHost: a listener whose certificate is self-signed (no trusted chain).
//   kWrongNameHost: a listener whose certificate is valid but names only "other.test".
//   kClosedHost: mapped to a port nobody listens on (connection refused).
//
// Replies are scripted per (method, host, path): a FIFO of replies, then a default reply, or a
// handler that builds the reply from the request. A request that matches nothing gets 404 with an
// empty body. The host is the Host header's name without the port. Every request is journalled.

struct EmulatorReply
{
    int status = 200;
    QByteArray contentType = "application/xml";
    QList<QPair<QByteArray, QByteArray>> headers; // extra reply headers (e.g. Location)
    QByteArray body;
    int delayBeforeHeadersMs = 0; // sleep before any byte of the reply is sent
    int dropAfterBytes = -1;      // >= 0: send this many body bytes, then drop the connection
    int stallAfterBytesMs = 0;    // with dropAfterBytes: sleep this long before dropping
    int dripChunkBytes = 0;       // > 0: send the body in chunks of this size ...
    int dripDelayMs = 0;          // ... with this pause before each chunk (a slow but moving reply)
    // With dripChunkBytes: runs before each chunk, on the emulator's thread while the client waits
    // for the reply (a test moves a pinned clock on with it, so that the reply takes long in the
    // program's time and little in real time).
    std::function<void()> beforeChunk;

    static EmulatorReply Xml(const QByteArray& body, int status = 200);
    static EmulatorReply Json(const QByteArray& body, int status = 200);
    static EmulatorReply Bytes(const QByteArray& body, const QByteArray& contentType = "application/octet-stream",
                               int status = 200);
    static EmulatorReply Redirect(const QByteArray& location, int status = 302);
};

struct EmulatorRequest
{
    QDateTime time;
    QString listener; // "main", "ws", "untrusted", "wrongname"
    QString sni;      // server name the client sent in the handshake
    QString host;     // Host header without the port
    QByteArray method;
    QString path;                                 // without the query
    QString query;                                // raw query text, as sent (no "?")
    QList<QPair<QByteArray, QByteArray>> headers; // every request header, names as sent
    qint64 bodyLength = 0;
    QByteArray bodySha256; // hex
    QByteArray body;       // the body itself (the tests here send small bodies)
    QString clientSubject; // subject of the client certificate (one-line form), "" when none
    QString clientSerial;  // hex serial of the client certificate, "" when none

    // The first header of that name (case-insensitive); null when absent.
    QByteArray Header(const QByteArray& name) const;
    bool HasHeader(const QByteArray& name) const;
    // The decoded value of one query item ("" when absent).
    QString QueryItem(const QString& name) const;
};

using EmulatorHandler = std::function<EmulatorReply(const EmulatorRequest&)>;

// The test PKI, made once per process in a temporary folder (removed at exit).
struct EmulatorPki
{
    QString folder;
    QString rootCaFile;   // "Tivra Test Root", PEM: signs the server certificates
    QString clientCaFile; // "Tivra Test Client CA", PEM: signs the client certificates
    // Client leaves (RSA-2048, clientAuth), PEM certificate + PKCS#8 PEM key, DER copies beside:
    //   A valid (now-1 d .. now+30 d) CN "Tivra Client A"
    //   B valid (another subject)      CN "Tivra Client B"
    //   C expired (now-60 d .. now-1 d) CN "Tivra Client C Expired"
    //   D future (now+2 d .. now+60 d)  CN "Tivra Client D Future"
    // Files: <folder>/client-X.crt, client-X.key, client-X.crt.der, client-X.key.der (X = a b c d)
    QString ClientCertFile(char which) const;
    QString ClientKeyFile(char which) const;
    QString ClientCertDer(char which) const;
    QString ClientKeyDer(char which) const;
    QString ClientSubject(char which) const; // the one-line subject the journal records
    QString ClientCaDer() const;             // the client CA certificate as DER (a key-less object)

    static const EmulatorPki& Get();
};

class AuthorityEmulator
{
public:
    static constexpr const char* kApiHost = "api.anaf.test";
    static constexpr const char* kWsHost = "ws.anaf.test";
    static constexpr const char* kOAuthHost = "oauth.anaf.test";
    static constexpr const char* kToolsHost = "tools.maker.test";
    static constexpr const char* kCallbackHost = "cb.maker.test";
    static constexpr const char* kOtherHost = "other.anaf.test"; // another trusted host, for redirects
    static constexpr const char* kUntrustedHost = "untrusted.anaf.test";
    static constexpr const char* kWrongNameHost = "wrongname.anaf.test";
    static constexpr const char* kClosedHost = "closed.anaf.test";

    AuthorityEmulator();
    ~AuthorityEmulator();
    AuthorityEmulator(const AuthorityEmulator&) = delete;
    AuthorityEmulator& operator=(const AuthorityEmulator&) = delete;

    // Queue one reply for the next request to (method, host, path); used once, in order.
    void Reply(const QByteArray& method, const QString& host, const QString& path, const EmulatorReply& reply);
    // The reply given when the queue of that route is empty.
    void SetDefault(const QByteArray& method, const QString& host, const QString& path, const EmulatorReply& reply);
    // A handler for the route, consulted when the queue is empty (before the default reply).
    void Handle(const QByteArray& method, const QString& host, const QString& path, EmulatorHandler handler);
    // Forget every scripted reply and handler.
    void ClearRoutes();
    // The web-service host as the authority runs it: the handshake asks for a client certificate
    // and goes on without one, so that its public routes serve everyone (the service's own routes
    // then refuse calls without a certificate). Off: the handshake fails without one.
    void SetWsClientCertificateOptional(bool optional);

    // Every request received so far, in arrival order.
    std::vector<EmulatorRequest> Journal() const;
    // Requests to that host (and path, when given).
    int Count(const QString& host, const QString& path = {}) const;
    void ClearJournal();

    // "https://<host>:443" — the form the application builds.
    static QString BaseUrl(const QString& host);
    // The port that listens for a host (the main, ws, untrusted or wrong-name listener).
    int Port(const QString& host) const;
    const EmulatorPki& Pki() const { return EmulatorPki::Get(); }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
