#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "emulator/emulator.h"

// The authority's e-Factura REST service as the emulator plays it: reply builders in the
// authority's own formats, and a stateful service (EfacturaService) in which an upload creates an
// upload index, the index's state moves from "in prelucrare" to "ok" or "nok", the message list
// shows what was uploaded and received inside the asked window, page by page, and "descarcare"
// serves the matching archive.

// Reply bodies in the authority's formats.
namespace AnafReply {

// Upload, accepted: <header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" dateResponse=".."
// ExecutionStatus="0" index_incarcare=".."/>; an empty index leaves the attribute out.
QByteArray UploadAccepted(const QString& index, const QString& dateResponse);
// Upload, refused: ExecutionStatus="1" with one <Errors errorMessage=".."/> per message.
QByteArray UploadRefused(const QStringList& messages, const QString& dateResponse);
// stareMesaj: <header xmlns="mfp:anaf:dgti:efactura:stareMesajFactura:v1" stare=".."
// [id_descarcare=".."]/>.
QByteArray Status(const QString& stare, const QString& downloadId = {});
// stareMesaj refused: <header ..><Errors errorMessage=".."/></header>.
QByteArray StatusError(const QString& message);

// One message of the list.
struct Message
{
    QString dataCreare; // yyyyMMddhhmm
    QString cif;
    QString idSolicitare;
    QString detalii;
    QString tip; // "FACTURA PRIMITA", "FACTURA TRIMISA", "ERORI FACTURA"
    QString id;
};
// One page of listaMesajePaginatieFactura.
QByteArray MessagePage(const QList<Message>& messages, int page, int totalPages, int totalMessages, const QString& cif,
                       int pageSize = 500);
// A JSON error of the list or download services: {"eroare": .., "titlu": ..}.
QByteArray JsonError(const QString& eroare, const QString& titlu);

// A ZIP archive in libzip's layout. Entries are written as given: a name may hold "../" or an absolute path, and
// `symlink` makes the entry a Unix symbolic link whose target is `bytes`.
struct ZipEntry
{
    QString name;
    QByteArray bytes;
    bool symlink = false;
};
QByteArray Zip(const QList<ZipEntry>& entries);
// The archive of one message in the authority's layout (StreamedZip): "<index>.xml" with the
// document and "semnatura_<index>.xml" with a signature over it.
QByteArray Archive(const QString& uploadIndex, const QByteArray& document);
// The error report the authority puts in the archive of a refused invoice.
QByteArray ErrorReport(const QString& uploadIndex, const QString& supplierCif, const QStringList& messages);

} // namespace AnafReply

// The stateful service, installed on both authority hosts (bearer and certificate) for the
// "test" and "prod" paths of an AuthorityEmulator; and the XML-to-PDF conversion that the authority
// publishes on the certificate host without credentials ("/prod/FCTEL/rest/transformare/FACT1/DA"
// and ".../FCN/DA"; reached without a certificate once the emulator's SetWsClientCertificateOptional
// is on), answering a small PDF whose title is the SHA-256 of the XML. Routes scripted on the emulator with Reply()
// still come first (queued replies win over handlers), so one test can script a fault in the
// middle of a stateful run.
class EfacturaService
{
public:
    explicit EfacturaService(AuthorityEmulator& emulator);
    ~EfacturaService();
    EfacturaService(const EfacturaService&) = delete;
    EfacturaService& operator=(const EfacturaService&) = delete;

    // Credentials. The API host takes "Authorization: Bearer <token>" for a token added here and
    // not expired; anything else gets 401. The certificate host takes a client certificate
    // (checked by TLS) and refuses a call that carries an Authorization header (401).
    void AddBearer(const QString& token, const QDateTime& expires = {});
    void RevokeBearer(const QString& token);

    // The OAuth host's token endpoint: a refresh or an authorisation code gets a new access token
    // that this service accepts ("T-refreshed-n", 90 days) and a new refresh token. A fault makes it
    // answer every request as the endpoint fails instead (TokenFaultReply).
    enum class TokenFault
    {
        None,
        InvalidGrant,  // 400 {"error":"invalid_grant","error_description":...}
        InvalidClient, // 401 {"error":"invalid_client","error_description":...}
        ServerError,   // 500 with an HTML page
        Html,          // 200 with an HTML page (a login page of a proxy)
        Empty,         // 200 with no body
        Hang,          // nothing for a minute (the client's stall limit ends it first)
    };
    void SetTokenFault(TokenFault fault);
    static EmulatorReply TokenFaultReply(TokenFault fault);
    // Refresh replies leave "refresh_token" out, as the protocol allows.
    void SetRefreshWithoutRefreshToken(bool omit);

    // An uploaded invoice and its life on the authority's side.
    struct Upload
    {
        QString index;
        QString cif; // the cif of the query
        bool selfBilling = false;
        QByteArray body; // the uploaded bytes
        QByteArray contentType;
        QDateTime time;
        int statusChecks = 0; // stareMesaj calls so far
        QString stare;        // "in prelucrare", "ok", "nok"
        QString downloadId;   // once processed
        QStringList errors;   // the reasons of a "nok"
    };
    // How many status checks answer "in prelucrare" before the state is decided (default 1).
    void SetChecksWhileProcessing(int checks);
    // Decides the outcome of an upload when it is processed: an empty list means "ok", otherwise
    // "nok" with these reasons. Default: every upload is "ok".
    void SetJudge(std::function<QStringList(const Upload&)> judge);
    // Refuses every upload at once with these messages (ExecutionStatus 1); empty: accept.
    void SetUploadRefusal(const QStringList& messages);

    // An invoice received by `customerCif` from `supplierCif`, listed as "FACTURA PRIMITA" at
    // `time`; its archive holds `xml`. Returns the download id.
    QString AddReceived(const QString& customerCif, const QString& supplierCif, const QByteArray& xml,
                        const QDateTime& time, const QString& uploadIndex = {});
    // An invoice the company uploaded with another program ("FACTURA TRIMISA").
    QString AddSentElsewhere(const QString& cif, const QByteArray& xml, const QDateTime& time,
                             const QString& uploadIndex = {});

    // Messages per page of the list (the authority uses 500).
    void SetPageSize(int messages);
    // Calls a day per kind ("upload", "stareMesaj", "lista", "descarcare") and key (the cif, the
    // index or the id) before the answer becomes "limita de apeluri" (for stareMesaj the authority's
    // "S-au facut deja N descarcari de mesaj in cursul zilei"); 0 means no limit.
    void SetDailyLimit(const QString& kind, int calls);

    std::vector<Upload> Uploads() const;
    // Calls served per kind ("upload", "stareMesaj", "lista", "descarcare", "transformare").
    int Calls(const QString& kind) const;
    // Called on the server's thread before each call of the service is served, with its kind
    // ("upload", "stareMesaj", "lista", "descarcare"): a test can look at the database mid-call.
    void OnRequest(std::function<void(const QString& kind, const EmulatorRequest&)> hook);
    // The "now" of the service (the program's clock, so pinned tests agree); set to move it.
    void SetNow(std::function<QDateTime()> now);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
