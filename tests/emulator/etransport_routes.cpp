/*
 * Emulates the e-Transport upload and status endpoints on an AuthorityEmulator, serving each route
 * on both the API host and the web-service host. AddCompany must be called before a client
 * uploads; each upload that passes the checks issues an index and then opens that index's status
 * route. The service and every route handler share one State behind a mutex: token, scripted
 * replies, per-index state queues, poll counters and the record of uploads. Handlers hold only a
 * weak pointer to it, so once the service is destroyed they answer the gateway's 503 page.
 */
#include "emulator/etransport_routes.h"

#include <cstring>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <pugixml.hpp>

// Shared by the service object and the handler lambdas, which run on the emulator's thread; every
// access locks the mutex.
struct TransportService::State
{
    std::mutex mutex;
    QString token;
    QString environment;
    // The first accepted upload gets index 5001000001; each later one gets the next number.
    qint64 nextIndex = 5001000001;
    int nextUit = 1;
    std::deque<QStringList> refusals;
    std::deque<EmulatorReply> uploadReplies;
    // Copied into an index's queue when it is issued, so SetDefaultStates only changes indexes
    // issued afterwards.
    QStringList defaultStates = {QStringLiteral("ok")};
    std::map<QString, std::deque<QString>> states;
    std::map<QString, int> statusRequests;
    std::vector<Upload> uploads;
};

namespace {

QByteArray Json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString Now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
}

QString Trace()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The gateway's error page (no ExecutionStatus).
EmulatorReply GatewayPage(int status, const QString& error, const QString& path)
{
    return EmulatorReply::Json(Json({{"timestamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                     {"status", status},
                                     {"error", error},
                                     {"message", QStringLiteral("No message available")},
                                     {"path", path}}),
                               status);
}

EmulatorReply Refused(const QStringList& messages)
{
    QJsonArray errors;
    for (const QString& message : messages)
        errors.append(QJsonObject{{"errorMessage", message}});
    // A refusal is HTTP 200; only ExecutionStatus 1 and the Errors array mark it as refused.
    return EmulatorReply::Json(
        Json({{"dateResponse", Now()}, {"ExecutionStatus", 1}, {"Errors", errors}, {"trace_id", Trace()}}));
}

bool Digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

// The credentials a real service checks, as for e-Factura: on the web-service host the client
// certificate (the handshake already demands one) and no bearer token beside it; on the API host
// a bearer token (the type in any case) that the service knows.
bool Authorised(const EmulatorRequest& request, const QString& token)
{
    // On the web-service host the check needs a client certificate and no Authorization header at
    // all. On the API host the scheme is compared case-insensitively and the token exactly:
    // "Bearer T1" gives blank = 6, "bearer" and "T1", while "Bearer  T1" leaves " T1" and fails.
    if (request.host == QLatin1String(AuthorityEmulator::kWsHost))
        return !request.HasHeader("Authorization") && !request.clientSubject.isEmpty();
    const QByteArray header = request.Header("Authorization");
    const qsizetype blank = header.indexOf(' ');
    return blank > 0 && header.left(blank).toLower() == "bearer" && header.mid(blank + 1) == token.toUtf8();
}

QString LocalName(const char* name)
{
    // Drops any namespace prefix, so "ns:eTransport" gives "eTransport".
    const char* colon = std::strchr(name, ':');
    return QString::fromUtf8(colon ? colon + 1 : name);
}

void RegisterStatus(AuthorityEmulator& emulator, const QString& environment,
                    std::weak_ptr<TransportService::State> weak, const QString& index);

} // namespace

TransportService::TransportService(AuthorityEmulator& emulator, const QString& environment, const QString& token)
    : m_state(std::make_shared<State>()), m_emulator(emulator), m_environment(environment)
{
    m_state->token = token;
    m_state->environment = environment;
}

TransportService::~TransportService()
{
    // Clears every route of the emulator, not only the ones this service registered.
    m_emulator.ClearRoutes();
}

void TransportService::AddCompany(const QString& cif)
{
    // With environment "test" and cif "123", version 1 uses
    // "/test/ETRANSPORT/ws/v1/upload/ETRANSP/123" and version 2 adds "/2".
    const QString base = QLatin1Char('/') + m_environment + QStringLiteral("/ETRANSPORT/ws/v1/upload/ETRANSP/") + cif;
    std::weak_ptr<State> weak = m_state;
    for (const QString& version : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        const QString path = version == QLatin1String("1") ? base : base + QLatin1Char('/') + version;
        AuthorityEmulator* emulator = &m_emulator;
        const QString environment = m_environment;
        // The status route is registered after Accept returns, so Accept's lock is already
        // released when emulator.Handle runs.
        auto handler = [weak, cif, version, emulator, environment](const EmulatorRequest& request) -> EmulatorReply {
            const auto state = weak.lock();
            if (!state)
                return GatewayPage(503, QStringLiteral("Service Unavailable"), request.path);
            QString issued;
            const EmulatorReply reply = Accept(*state, request, cif, version, issued);
            if (!issued.isEmpty())
                RegisterStatus(*emulator, environment, weak, issued);
            return reply;
        };
        for (const char* host : {AuthorityEmulator::kApiHost, AuthorityEmulator::kWsHost})
            m_emulator.Handle("POST", QString::fromLatin1(host), path, handler);
    }
}

EmulatorReply TransportService::Accept(State& service, const EmulatorRequest& request, const QString& cif,
                                       const QString& version, QString& issued)
{
    State* state = &service;
    // The lock is held for the whole check, so concurrent uploads take indexes and scripted
    // replies one at a time.
    std::lock_guard lock(state->mutex);
    {
        // Starts with an empty index and UIT; uploads that are refused keep them empty.
        Upload upload{
            request.host, request.path, cif, version, {}, {}, request.clientSubject, request.Header("Content-Type"),
            request.body};
        // An unauthorised call is neither recorded nor consumes a scripted reply.
        if (!Authorised(request, state->token))
            return GatewayPage(401, QStringLiteral("Unauthorized"), request.path);
        // A wrong Content-Type is recorded but consumes nothing from the queues.
        if (!request.Header("Content-Type").startsWith("application/xml")) {
            state->uploads.push_back(upload);
            return GatewayPage(415, QStringLiteral("Unsupported Media Type"), request.path);
        }
        EmulatorReply reply;
        bool scripted = false;
        // A queued raw reply wins over a queued refusal, and each upload uses at most one of them.
        // A scripted reply skips XML validation and issues no index.
        if (!state->uploadReplies.empty()) {
            reply = state->uploadReplies.front();
            state->uploadReplies.pop_front();
            scripted = true;
        } else if (!state->refusals.empty()) {
            reply = Refused(state->refusals.front());
            state->refusals.pop_front();
            scripted = true;
        }
        if (scripted) {
            state->uploads.push_back(upload);
            return reply;
        }

        pugi::xml_document document;
        if (!document.load_buffer(request.body.constData(), size_t(request.body.size()))) {
            state->uploads.push_back(upload);
            return Refused({QStringLiteral("Fisierul transmis nu este un XML valid")});
        }
        const pugi::xml_node root = document.document_element();
        // "RO123" and "ro123" both become "123" before the comparison with the address.
        QString declarant = QString::fromUtf8(root.attribute("codDeclarant").value());
        if (declarant.startsWith(QLatin1String("RO"), Qt::CaseInsensitive))
            declarant = declarant.mid(2);
        const QString ns = QString::fromUtf8(root.attribute("xmlns").value());
        // The namespace ends with the version from the address, e.g. "...declaratie:v2" for the
        // "/2" address.
        const QString wantedNs = QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v") +
                                 (version == QLatin1String("1") ? QStringLiteral("1") : version);
        // The root name may carry a prefix, but the namespace is read only from the default xmlns
        // attribute.
        if (LocalName(root.name()) != QLatin1String("eTransport") || ns != wantedNs) {
            state->uploads.push_back(upload);
            return Refused({QStringLiteral("Fisierul nu respecta schema ") + wantedNs});
        }
        // Both conditions must hold: the address code must be all digits and must equal the
        // declarant's code.
        if (!Digits(cif) || declarant != cif) {
            state->uploads.push_back(upload);
            return Refused({QStringLiteral("CIF-ul din fisier nu corespunde cu CIF-ul din cerere")});
        }

        upload.index = QString::number(state->nextIndex++);
        QJsonObject answer{
            {"dateResponse", Now()}, {"ExecutionStatus", 0}, {"index_incarcare", upload.index}, {"trace_id", Trace()}};
        bool hasCorrection = false;
        const pugi::xml_node notification = root.child("notificare");
        if (notification)
            hasCorrection = bool(notification.child("corectie"));
        if (notification && !hasCorrection) {
            // Only a notification without a correction gets a UIT. The first is
            // "7H2K9P4M00000001", with the counter zero-padded to 8 digits.
            upload.uit = QStringLiteral("7H2K9P4M%1").arg(state->nextUit++, 8, 10, QLatin1Char('0'));
            answer.insert("UIT", upload.uit);
        }
        // Issuing an index replaces any states set earlier for that index string.
        state->states[upload.index] = std::deque<QString>(state->defaultStates.begin(), state->defaultStates.end());
        state->uploads.push_back(upload);
        issued = upload.index;
        return EmulatorReply::Json(Json(answer));
    }
}

void TransportService::RefuseNextUpload(const QStringList& errorMessages)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refusals.push_back(errorMessages);
}

void TransportService::ReplyToNextUpload(const EmulatorReply& reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->uploadReplies.push_back(reply);
}

void TransportService::SetDefaultStates(const QStringList& states)
{
    std::lock_guard lock(m_state->mutex);
    m_state->defaultStates = states;
}

// The lock is released before the route is registered, since registration calls into the emulator.
void TransportService::SetStates(const QString& index, const QStringList& states)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->states[index] = std::deque<QString>(states.begin(), states.end());
    }
    AddUnknownIndex(index);
}

void TransportService::AddUnknownIndex(const QString& index)
{
    // The status handler gets only a weak pointer to the shared state.
    RegisterStatus(m_emulator, m_environment, m_state, index);
}

namespace {
void RegisterStatus(AuthorityEmulator& emulator, const QString& environment,
                    std::weak_ptr<TransportService::State> weak, const QString& index)
{
    // For environment "test" and index "5001000001" this is
    // "/test/ETRANSPORT/ws/v1/stareMesaj/5001000001".
    const QString path = QLatin1Char('/') + environment + QStringLiteral("/ETRANSPORT/ws/v1/stareMesaj/") + index;
    auto handler = [weak, index](const EmulatorRequest& request) -> EmulatorReply {
        const auto state = weak.lock();
        if (!state)
            return GatewayPage(503, QStringLiteral("Service Unavailable"), request.path);
        std::lock_guard lock(state->mutex);
        // Counted before the authorisation check, so refused polls are counted as well.
        ++state->statusRequests[index];
        if (!Authorised(request, state->token))
            return GatewayPage(401, QStringLiteral("Unauthorized"), request.path);
        const auto found = state->states.find(index);
        // An index with no scripted states, or with an empty list from SetStates, gets the 404
        // page.
        if (found == state->states.end() || found->second.empty())
            return GatewayPage(404, QStringLiteral("Not Found"), request.path);
        std::deque<QString>& queue = found->second;
        const QString stare = queue.front();
        // The last state is never removed, so it is repeated on every later poll.
        if (queue.size() > 1)
            queue.pop_front();
        // "!err:A|B" yields a refusal with the messages "A" and "B".
        if (stare.startsWith(QLatin1String("!err:")))
            return Refused(stare.mid(5).split(QLatin1Char('|')));
        return EmulatorReply::Json(
            Json({{"stare", stare}, {"dateResponse", Now()}, {"ExecutionStatus", 0}, {"trace_id", Trace()}}));
    };
    for (const char* host : {AuthorityEmulator::kApiHost, AuthorityEmulator::kWsHost})
        emulator.Handle("GET", QString::fromLatin1(host), path, handler);
}
} // namespace

std::vector<TransportService::Upload> TransportService::Uploads() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock, so the caller can read it while uploads continue.
    return m_state->uploads;
}

int TransportService::StatusRequests(const QString& index) const
{
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->statusRequests.find(index);
    // An index that was never polled gives 0.
    return found == m_state->statusRequests.end() ? 0 : found->second;
}
