#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "emulator/emulator.h"

// The authority's e-Transport service on the emulator's API host (bearer token) and web-service
// host (client certificate), in the authority's JSON formats:
//   POST /{env}/ETRANSPORT/ws/v1/upload/ETRANSP/{cif}[/{version}]   (Content-Type application/xml)
//     accepted: {"dateResponse":"yyyyMMddHHmm","ExecutionStatus":0,"index_incarcare":"...",
//                "UIT":"..." (notifications only),"trace_id":"..."}
//     refused:  {"dateResponse":...,"ExecutionStatus":1,"Errors":[{"errorMessage":"..."}],"trace_id":...}
//   GET  /{env}/ETRANSPORT/ws/v1/stareMesaj/{index}
//     {"stare":"ok" | "in prelucrare" | ...,"dateResponse":...,"ExecutionStatus":0,"trace_id":...}
//     or the refused shape; an index it never issued gets the gateway's 404 page:
//     {"timestamp":...,"status":404,"error":"Not Found","message":"...","path":...}
// Bearer calls need "Authorization: Bearer <token>" with the service's token, else the gateway's
// 401 page; certificate calls are refused by the handshake without a client certificate. The tax
// code of the address must be digits and equal the declarant's code of the body.
class TransportService
{
public:
    explicit TransportService(AuthorityEmulator& emulator, const QString& environment = QStringLiteral("test"),
                              const QString& token = QStringLiteral("T1"));
    ~TransportService();
    TransportService(const TransportService&) = delete;
    TransportService& operator=(const TransportService&) = delete;

    // Opens the upload addresses of a company (version 1, and versions 2 and 3).
    void AddCompany(const QString& cif);

    // The next uploads are refused with these messages (one call per refused upload).
    void RefuseNextUpload(const QStringList& errorMessages);
    // The next upload gets this reply as it is (status and body), once.
    void ReplyToNextUpload(const EmulatorReply& reply);

    // What stareMesaj answers for an index: the states in turn, the last one for ever ("ok" when
    // nothing is scripted). A state "!err:A|B" answers the refused shape with messages A and B.
    void SetStates(const QString& index, const QStringList& states);
    // The states of indexes issued from now on.
    void SetDefaultStates(const QStringList& states);
    // Opens the status address of an index the service never issued (it answers the 404 page).
    void AddUnknownIndex(const QString& index);

    struct Upload
    {
        QString host;
        QString path;
        QString cif;
        QString version; // "1" for the address without a version segment
        QString index;   // "" when refused
        QString uit;
        QString clientSubject;
        QByteArray contentType;
        QByteArray body;
    };
    std::vector<Upload> Uploads() const;
    int StatusRequests(const QString& index) const;

    struct State;

private:
    static EmulatorReply Accept(State& state, const EmulatorRequest& request, const QString& cif,
                                const QString& version, QString& issued);

    std::shared_ptr<State> m_state;
    AuthorityEmulator& m_emulator;
    QString m_environment;
};
