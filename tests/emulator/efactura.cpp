/*
 * Emulates the authority's e-invoice web services for tests: upload, status, paged message list,
 * archive download, a public XML-to-PDF conversion and the OAuth2 token endpoint. The constructor
 * registers handlers on an AuthorityEmulator that forward into Impl, whose state (bearers,
 * uploads, listed messages, call counters) sits behind one mutex. An accepted upload waits "in
 * prelucrare" until enough status queries make Decide settle it, and that adds a listed message
 * with a zip archive which the list and download calls then serve. The setters let a test script
 * faults, refusals, page size, daily limits, the clock and an observer, and the AnafReply helpers
 * build every reply body.
 */
#include "emulator/efactura.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <zip.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "common/clock.h"
#include "emulator/streamedzip.h"
#include "support/pdfbytes.h"

namespace {

// Escapes &, <, > and the double quote, so any text can go inside the double-quoted XML attributes
// built below.
QString Attr(const QString& text)
{
    return text.toHtmlEscaped();
}

// True only for a non-empty run of ASCII digits, so a sign, a space or a decimal point rejects the
// value.
bool IsNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Minute-precision stamp: 2024-01-05 14:30:07 gives "202401051430", and the seconds are dropped.
QString Minutes(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyyMMddHHmm"));
}

// The JSON 401 body every gated call gets when its credentials fail, echoing the request path.
EmulatorReply Unauthorized(const EmulatorRequest& request)
{
    QJsonObject body{{"timestamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                     {"status", 401},
                     {"error", "Unauthorized"},
                     {"message", "Unauthorized"},
                     {"path", request.path}};
    return EmulatorReply::Json(QJsonDocument(body).toJson(QJsonDocument::Compact), 401);
}

// One message that a list call can show and a download call can serve.
struct Listed
{
    QDateTime time;
    // Compared exactly with the cif query item of a list call. The download call ignores it.
    QString companyCif; // whose list shows it
    AnafReply::Message message;
    // The zip bytes returned by a download of message.id.
    QByteArray archive;
};

} // namespace

namespace AnafReply {

// An empty index leaves out index_incarcare, giving an accepted reply without an upload index.
QByteArray UploadAccepted(const QString& index, const QString& dateResponse)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                 "<header xmlns=\"mfp:anaf:dgti:spv:respUploadFisier:v1\" dateResponse=\"%1\" "
                                 "ExecutionStatus=\"0\"")
                      .arg(Attr(dateResponse));
    if (!index.isEmpty())
        xml += QStringLiteral(" index_incarcare=\"%1\"").arg(Attr(index));
    return (xml + QStringLiteral("/>\n")).toUtf8();
}

// One Errors element per message, in order. With no messages the header carries ExecutionStatus 1
// and nothing inside.
QByteArray UploadRefused(const QStringList& messages, const QString& dateResponse)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                 "<header xmlns=\"mfp:anaf:dgti:spv:respUploadFisier:v1\" dateResponse=\"%1\" "
                                 "ExecutionStatus=\"1\">\n")
                      .arg(Attr(dateResponse));
    for (const QString& message : messages)
        xml += QStringLiteral("    <Errors errorMessage=\"%1\"/>\n").arg(Attr(message));
    return (xml + QStringLiteral("</header>\n")).toUtf8();
}

// The id_descarcare attribute appears only once a download id exists, which ServeStatus provides
// after Decide.
QByteArray Status(const QString& stare, const QString& downloadId)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                 "<header xmlns=\"mfp:anaf:dgti:efactura:stareMesajFactura:v1\" stare=\"%1\"")
                      .arg(Attr(stare));
    if (!downloadId.isEmpty())
        xml += QStringLiteral(" id_descarcare=\"%1\"").arg(Attr(downloadId));
    return (xml + QStringLiteral("/>\n")).toUtf8();
}

QByteArray StatusError(const QString& message)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<header xmlns=\"mfp:anaf:dgti:efactura:stareMesajFactura:v1\">\n"
                          "    <Errors errorMessage=\"%1\"/>\n</header>\n")
        .arg(Attr(message))
        .toUtf8();
}

// The page fields come from the caller. Only the count on the page is taken from the messages
// given.
QByteArray MessagePage(const QList<Message>& messages, int page, int totalPages, int totalMessages, const QString& cif,
                       int pageSize)
{
    QJsonArray list;
    for (const Message& m : messages)
        list.append(QJsonObject{{"data_creare", m.dataCreare},
                                {"cif", m.cif},
                                {"id_solicitare", m.idSolicitare},
                                {"detalii", m.detalii},
                                {"tip", m.tip},
                                {"id", m.id}});
    QJsonObject body{{"mesaje", list},
                     {"numar_inregistrari_in_pagina", int(messages.size())},
                     {"numar_total_inregistrari_per_pagina", pageSize},
                     {"numar_total_inregistrari", totalMessages},
                     {"numar_total_pagini", totalPages},
                     {"index_pagina_curenta", page},
                     {"serial", "1234AA456"},
                     {"cui", cif},
                     {"titlu", "Lista Mesaje disponibile"}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The JSON error shape shared by the list and download calls.
QByteArray JsonError(const QString& eroare, const QString& titlu)
{
    return QJsonDocument(QJsonObject{{"eroare", eroare}, {"titlu", titlu}}).toJson(QJsonDocument::Compact);
}

// Builds a zip in memory and returns empty bytes when the archive cannot be opened.
QByteArray Zip(const QList<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty growable buffer that the archive is written into.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    // Keeps the buffer alive past zip_close, which would otherwise free it, so its bytes can be
    // read back afterwards.
    zip_source_keep(buffer);
    for (const ZipEntry& entry : entries) {
        // libzip copies the data only when the archive is closed: keep every buffer alive until then.
        auto* copy = static_cast<char*>(malloc(size_t(std::max<qsizetype>(entry.bytes.size(), 1))));
        memcpy(copy, entry.bytes.constData(), size_t(entry.bytes.size()));
        // The last argument hands the copy to libzip, which frees it with the source.
        zip_source_t* data = zip_source_buffer(archive, copy, zip_uint64_t(entry.bytes.size()), 1);
        const QByteArray name = entry.name.toUtf8();
        // Names are stored as UTF-8, and a repeated name replaces the earlier entry instead of
        // failing.
        const zip_int64_t index = zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // An entry that cannot be added is dropped. The source still belongs to the caller here,
        // so it is freed.
        if (index < 0) {
            zip_source_free(data);
            continue;
        }
        // The upper 16 bits of the external attributes hold the Unix mode. A link type makes the
        // entry's bytes its target.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    zip_close(archive);
    QByteArray bytes;
    // Reads the finished archive back: seek to the end for the size, rewind, then copy that many
    // bytes.
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        bytes.resize(qsizetype(size));
        zip_source_read(buffer, bytes.data(), zip_uint64_t(size));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

// The archive pairs the document with a signature file whose digest is the Base64 SHA-256 of the
// document bytes.
QByteArray Archive(const QString& uploadIndex, const QByteArray& document)
{
    const QByteArray digest = QCryptographicHash::hash(document, QCryptographicHash::Sha256).toBase64();
    const QByteArray signature = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                                 "<Reference URI=\"\"><DigestValue>" +
                                 digest + "</DigestValue></Reference></SignedInfo></Signature>\n";
    // As the authority writes it: streamed entries with data descriptors.
    return StreamedZip(
        {{uploadIndex + QStringLiteral(".xml"), document}, {"semnatura_" + uploadIndex + ".xml", signature}});
}

// The document placed in the archive of a refused upload: one Error element per validation
// message.
QByteArray ErrorReport(const QString& uploadIndex, const QString& supplierCif, const QStringList& messages)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<header xmlns=\"mfp:anaf:dgti:efactura:mesajEroriFactuta:v1\" "
                                 "Index_incarcare=\"%1\" Cif_emitent=\"%2\">\n")
                      .arg(Attr(uploadIndex), Attr(supplierCif));
    for (const QString& message : messages)
        xml += QStringLiteral("    <Error errorMessage=\"%1\"/>\n").arg(Attr(message));
    return (xml + QStringLiteral("</header>\n")).toUtf8();
}

} // namespace AnafReply

// All service state. Every member below is guarded by mutex, and Gate, OverLimit, FindUpload and
// Decide expect it held by their caller.
struct EfacturaService::Impl
{
    AuthorityEmulator& emulator;
    mutable std::mutex mutex;
    // A token whose expiry is an invalid QDateTime never expires in Gate.
    std::map<QString, QDateTime> bearers; // token -> expiry (invalid: none)
    TokenFault tokenFault = TokenFault::None;
    bool refreshWithoutRefreshToken = false;
    // Every accepted upload, in order. Status calls find them by index.
    std::vector<Upload> uploads;
    // Messages that list and download calls serve, both those made by Decide and those added
    // through AddListed.
    std::vector<Listed> listed; // received and foreign messages
    // How many status calls an upload answers "in prelucrare" before the next one decides it.
    int checksWhileProcessing = 1;
    // Returns the validation errors of an upload. When unset, every upload is accepted.
    std::function<QStringList(const Upload&)> judge;
    // When not empty, every otherwise valid upload is refused with these messages.
    QStringList uploadRefusal;
    int pageSize = 500;
    // Daily limit per call kind. A kind with no entry, or a limit of zero or less, is unlimited.
    std::map<QString, int> limits;
    std::map<QString, int> calls;          // per kind
    // Keyed as kind|key|day, for example upload|12345678|2024-01-05.
    std::map<QString, int> callsPerKeyDay; // kind|key|day
    qint64 nextIndex = 5000000001;
    qint64 nextId = 3000000001;
    // The service clock: bearer expiry, reply stamps, message times and the limit's day all come
    // from it.
    std::function<QDateTime()> now = [] { return Clock::Now(); };
    std::function<void(const QString&, const EmulatorRequest&)> hook;

    explicit Impl(AuthorityEmulator& e) : emulator(e) {}

    // The hook is copied under the lock and called outside it, so an observer may call back into
    // the service without deadlocking on the non-recursive mutex.
    void Observe(const QString& kind, const EmulatorRequest& request)
    {
        std::function<void(const QString&, const EmulatorRequest&)> observer;
        {
            std::lock_guard lock(mutex);
            observer = hook;
        }
        if (observer)
            observer(kind, request);
    }

    // Credentials, then the daily limit; an empty optional lets the call through.
    std::optional<EmulatorReply> Gate(const EmulatorRequest& request)
    {
        // The web-service host wants a client certificate and refuses a call that also carries an
        // Authorization header.
        if (request.host == QLatin1String(AuthorityEmulator::kWsHost)) {
            if (request.HasHeader("Authorization") || request.clientSubject.isEmpty())
                return Unauthorized(request);
            return std::nullopt;
        }
        const QByteArray header = request.Header("Authorization");
        const qsizetype blank = header.indexOf(' ');
        // The scheme is compared case-insensitively, and a header with no space or with the blank
        // first is refused.
        if (blank <= 0 || header.left(blank).toLower() != "bearer")
            return Unauthorized(request);
        const auto found = bearers.find(QString::fromUtf8(header.mid(blank + 1)));
        // A known token is refused once its expiry is valid and no later than now().
        if (found == bearers.end() || (found->second.isValid() && found->second <= now()))
            return Unauthorized(request);
        return std::nullopt;
    }

    // Counts the call; true when the day's limit for this key is already used up.
    bool OverLimit(const QString& kind, const QString& key)
    {
        // Every call is counted, including those refused right after, so Calls reports attempts.
        ++calls[kind];
        const int limit = limits.count(kind) ? limits[kind] : 0;
        const QString slot = kind + QLatin1Char('|') + key + QLatin1Char('|') + now().date().toString(Qt::ISODate);
        const int made = ++callsPerKeyDay[slot];
        // With a limit of 2, the third call for the same key on the same day gives made 3 and is
        // refused. The count goes on rising even while refused.
        return limit > 0 && made > limit;
    }

    Upload* FindUpload(const QString& index)
    {
        for (Upload& upload : uploads)
            if (upload.index == index)
                return &upload;
        return nullptr;
    }

    // Settles a pending upload: stare becomes "ok" or "nok", it receives a download id, and a
    // message is listed under the uploader's cif with the right archive.
    void Decide(Upload& upload)
    {
        upload.errors = judge ? judge(upload) : QStringList();
        upload.stare = upload.errors.isEmpty() ? QStringLiteral("ok") : QStringLiteral("nok");
        upload.downloadId = QString::number(nextId++);
        Listed entry;
        entry.time = now();
        entry.companyCif = upload.cif;
        entry.message.dataCreare = Minutes(entry.time);
        entry.message.cif = upload.cif;
        entry.message.idSolicitare = upload.index;
        entry.message.id = upload.downloadId;
        if (upload.errors.isEmpty()) {
            entry.message.tip = QStringLiteral("FACTURA TRIMISA");
            entry.message.detalii =
                QStringLiteral("Factura cu id_incarcare=%1 emisa de cif_emitent=%2").arg(upload.index, upload.cif);
            // An accepted upload is archived with its own body, so a download returns exactly the
            // bytes that were sent.
            entry.archive = AnafReply::Archive(upload.index, upload.body);
        } else {
            entry.message.tip = QStringLiteral("ERORI FACTURA");
            entry.message.detalii =
                QStringLiteral("Erori de validare identificate la factura transmisa cu id_incarcare=%1")
                    .arg(upload.index);
            // A refused upload is archived with an error report in place of the invoice.
            entry.archive =
                AnafReply::Archive(upload.index, AnafReply::ErrorReport(upload.index, upload.cif, upload.errors));
        }
        listed.push_back(entry);
    }

    EmulatorReply ServeUpload(const EmulatorRequest& request)
    {
        // The observer runs before the credential check, so it also sees calls that are later
        // refused.
        Observe(QStringLiteral("upload"), request);
        std::lock_guard lock(mutex);
        if (auto refused = Gate(request))
            return *refused;
        const QString cif = request.QueryItem(QStringLiteral("cif"));
        // All refusals and the acceptance of this call carry the same minute stamp.
        const QString stamp = Minutes(now());
        // The limit is checked before the other validations, so malformed calls also use up the
        // day's quota.
        if (OverLimit(QStringLiteral("upload"), cif))
            return EmulatorReply::Xml(AnafReply::UploadRefused(
                {QStringLiteral("S-a atins limita de apeluri zilnice pentru incarcare, cif=%1").arg(cif)}, stamp));
        if (request.QueryItem(QStringLiteral("standard")) != QLatin1String("UBL"))
            return EmulatorReply::Xml(AnafReply::UploadRefused(
                {QStringLiteral("Valorile acceptate pentru parametrul standard sunt UBL, CN, CII sau RASP")}, stamp));
        if (!IsNumber(cif))
            return EmulatorReply::Xml(
                AnafReply::UploadRefused({QStringLiteral("CIF introdus= %1 nu este un numar").arg(cif)}, stamp));
        const QString self = request.QueryItem(QStringLiteral("autofactura"));
        // The autofactura item may be absent. When present it must be exactly "DA".
        if (!self.isEmpty() && self != QLatin1String("DA"))
            return EmulatorReply::Xml(AnafReply::UploadRefused(
                {QStringLiteral("Valoarea acceptata pentru parametrul autofactura este DA")}, stamp));
        if (request.body.isEmpty())
            return EmulatorReply::Xml(
                AnafReply::UploadRefused({QStringLiteral("Nu a fost transmis niciun fisier")}, stamp));
        if (!uploadRefusal.isEmpty())
            return EmulatorReply::Xml(AnafReply::UploadRefused(uploadRefusal, stamp));
        // An accepted upload takes the next index and waits "in prelucrare". The Content-Type is
        // kept so tests can check what the client declared.
        Upload upload;
        upload.index = QString::number(nextIndex++);
        upload.cif = cif;
        upload.selfBilling = self == QLatin1String("DA");
        upload.body = request.body;
        upload.contentType = request.Header("Content-Type");
        upload.time = now();
        upload.stare = QStringLiteral("in prelucrare");
        uploads.push_back(upload);
        return EmulatorReply::Xml(AnafReply::UploadAccepted(upload.index, stamp));
    }

    EmulatorReply ServeStatus(const EmulatorRequest& request)
    {
        Observe(QStringLiteral("stareMesaj"), request);
        std::lock_guard lock(mutex);
        if (auto refused = Gate(request))
            return *refused;
        const QString index = request.QueryItem(QStringLiteral("id_incarcare"));
        // The index must be numeric before it is counted against the limit, so malformed indexes
        // use no quota.
        if (!IsNumber(index))
            return EmulatorReply::Xml(
                AnafReply::StatusError(QStringLiteral("Id_incarcare introdus= %1 nu este un numar intreg").arg(index)));
        if (OverLimit(QStringLiteral("stareMesaj"), index))
            return EmulatorReply::Xml(
                AnafReply::StatusError(QStringLiteral("S-au facut deja %1 descarcari de mesaj in cursul zilei")
                                           .arg(limits[QStringLiteral("stareMesaj")])));
        // An unknown index gets the same error as one that belongs to someone else.
        Upload* upload = FindUpload(index);
        if (!upload)
            return EmulatorReply::Xml(AnafReply::StatusError(
                QStringLiteral("Nu aveti dreptul de inteorgare pentru id_incarcare= %1").arg(index)));
        ++upload->statusChecks;
        // With the default of 1, the first status call answers "in prelucrare" and the second
        // decides the upload. Later calls repeat the decided state.
        if (upload->stare == QLatin1String("in prelucrare") && upload->statusChecks > checksWhileProcessing)
            Decide(*upload);
        return EmulatorReply::Xml(AnafReply::Status(upload->stare, upload->downloadId));
    }

    // Validation order matters: limit, cif, times, page, interval. Each failed step returns its
    // own JSON error instead of a page.
    EmulatorReply ServeList(const EmulatorRequest& request)
    {
        Observe(QStringLiteral("lista"), request);
        std::lock_guard lock(mutex);
        if (auto refused = Gate(request))
            return *refused;
        const QString title = QStringLiteral("Lista Mesaje");
        const QString cif = request.QueryItem(QStringLiteral("cif"));
        const QString start = request.QueryItem(QStringLiteral("startTime"));
        const QString end = request.QueryItem(QStringLiteral("endTime"));
        const QString pageText = request.QueryItem(QStringLiteral("pagina"));
        if (OverLimit(QStringLiteral("lista"), cif))
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral("S-a atins limita de apeluri zilnice pentru lista de mesaje, cif=%1").arg(cif), title));
        if (!IsNumber(cif))
            return EmulatorReply::Json(
                AnafReply::JsonError(QStringLiteral("CIF introdus= %1 nu este un numar").arg(cif), title));
        if (!IsNumber(start) || !IsNumber(end))
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral("startTime si endTime trebuie sa fie numere (milisecunde)"), title));
        // An oversized page number makes toInt return 0, so it is refused here as below 1.
        if (!IsNumber(pageText) || pageText.toInt() < 1)
            return EmulatorReply::Json(
                AnafReply::JsonError(QStringLiteral("Pagina solicitata %1 nu este valida").arg(pageText), title));
        const qint64 from = start.toLongLong();
        const qint64 to = end.toLongLong();
        if (to <= from)
            return EmulatorReply::Json(
                AnafReply::JsonError(QStringLiteral("endTime trebuie sa fie mai mare decat startTime"), title));
        // The interval is at most 60 days in milliseconds, 5,184,000,000, which is more than an
        // int can hold, hence the qint64 arithmetic.
        if (to - from > qint64(60) * 24 * 3600 * 1000)
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral(
                    "Intervalul de timp pentru care se solicita mesajele nu poate fi mai mare de 60 de zile"),
                title));
        QList<AnafReply::Message> window;
        std::vector<const Listed*> inside;
        // Both bounds are inclusive, and only messages listed under the asked cif count.
        for (const Listed& entry : listed) {
            const qint64 at = entry.time.toMSecsSinceEpoch();
            if (entry.companyCif == cif && at >= from && at <= to)
                inside.push_back(&entry);
        }
        // Newest first. The stable sort keeps messages with equal times in the order they were
        // listed.
        std::stable_sort(inside.begin(), inside.end(),
                         [](const Listed* a, const Listed* b) { return a->time > b->time; });
        // An interval without messages is an error, not an empty page.
        if (inside.empty())
            return EmulatorReply::Json(
                AnafReply::JsonError(QStringLiteral("Nu exista mesaje in intervalul selectat"), title));
        const int total = int(inside.size());
        // Rounds up: with a page size of 500, 501 messages make 2 pages, and page 2 holds only the
        // message at position 500.
        const int pages = (total + pageSize - 1) / pageSize;
        const int page = pageText.toInt();
        if (page > pages)
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral("Pagina solicitata %1 este mai mare decat numarul total de pagini %2")
                    .arg(page)
                    .arg(pages),
                title));
        for (int i = (page - 1) * pageSize; i < std::min(total, page * pageSize); ++i)
            window.append(inside[size_t(i)]->message);
        return EmulatorReply::Json(AnafReply::MessagePage(window, page, pages, total, cif, pageSize));
    }

    EmulatorReply ServeDownload(const EmulatorRequest& request)
    {
        Observe(QStringLiteral("descarcare"), request);
        std::lock_guard lock(mutex);
        if (auto refused = Gate(request))
            return *refused;
        const QString title = QStringLiteral("Descarcare mesaj");
        const QString id = request.QueryItem(QStringLiteral("id"));
        if (!IsNumber(id))
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral("Id descarcare introdus= %1 nu este un numar intreg").arg(id), title));
        if (OverLimit(QStringLiteral("descarcare"), id))
            return EmulatorReply::Json(AnafReply::JsonError(
                QStringLiteral("S-a atins limita de apeluri zilnice pentru descarcarea mesajului id=%1").arg(id),
                title));
        // Any listed message with this id is served, whatever cif it was listed under, and the
        // first match wins.
        for (const Listed& entry : listed)
            if (entry.message.id == id)
                return EmulatorReply::Bytes(entry.archive, "application/zip");
        return EmulatorReply::Json(
            AnafReply::JsonError(QStringLiteral("Pentru id=%1 nu exista inregistrata nici o factura").arg(id), title));
    }

    // The XML-to-PDF conversion as the authority publishes it on the web-service host: for
    // everyone, without credentials (a certificate, when one is presented, changes nothing).
    EmulatorReply ServePublicPdf(const EmulatorRequest& request)
    {
        Observe(QStringLiteral("transformare"), request);
        std::lock_guard lock(mutex);
        // Counted but never limited or gated.
        ++calls[QStringLiteral("transformare")];
        // Only checks that the trimmed body starts with '<'. Anything else gets a 400.
        if (!request.body.trimmed().startsWith('<'))
            return EmulatorReply::Json(AnafReply::JsonError(QStringLiteral("Fisierul transmis nu este un XML valid"),
                                                            QStringLiteral("Transformare")),
                                       400);
        // The PDF title is the body's SHA-256 in hex, so different inputs yield PDFs a test can
        // tell apart.
        const QByteArray digest = QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
        PdfBytesOptions pdf;
        pdf.title = digest;
        return EmulatorReply::Bytes(PdfBytes(pdf), "application/pdf");
    }

    // Unlike the other handlers this one has no observer call. A scripted fault takes priority
    // over any grant.
    EmulatorReply ServeToken(const EmulatorRequest& request)
    {
        std::lock_guard lock(mutex);
        if (tokenFault != TokenFault::None)
            return EfacturaService::TokenFaultReply(tokenFault);
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString grant = form.queryItemValue(QStringLiteral("grant_type"));
        if (grant != QLatin1String("refresh_token") && grant != QLatin1String("authorization_code"))
            return EmulatorReply::Json("{\"error\":\"unsupported_grant_type\"}", 400);
        // The number counts existing bearers: with one bearer stored, the new token is
        // T-refreshed-2 and its refresh token R-2.
        const QString token = QStringLiteral("T-refreshed-%1").arg(bearers.size() + 1);
        // Refreshed tokens get no expiry, so Gate accepts them until revoked.
        bearers[token] = QDateTime();
        QJsonObject body{{"access_token", token}, {"expires_in", 7776000}, {"token_type", "Bearer"}};
        // The refresh token is left out only for a refresh_token grant when
        // refreshWithoutRefreshToken is set.
        if (grant != QLatin1String("refresh_token") || !refreshWithoutRefreshToken)
            body.insert("refresh_token", QStringLiteral("R-%1").arg(bearers.size()));
        return EmulatorReply::Json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // detalii must contain a %1, which is filled with the message's upload index. Without an
    // index, a fresh one is taken from nextIndex.
    QString AddListed(const QString& company, const QString& tip, const QString& detalii, const QByteArray& xml,
                      const QDateTime& time, const QString& uploadIndex)
    {
        std::lock_guard lock(mutex);
        Listed entry;
        entry.time = time;
        entry.companyCif = company;
        entry.message.dataCreare = Minutes(time);
        entry.message.cif = company;
        entry.message.idSolicitare = uploadIndex.isEmpty() ? QString::number(nextIndex++) : uploadIndex;
        entry.message.id = QString::number(nextId++);
        entry.message.tip = tip;
        entry.message.detalii = detalii.arg(entry.message.idSolicitare);
        entry.archive = AnafReply::Archive(entry.message.idSolicitare, xml);
        listed.push_back(entry);
        return entry.message.id;
    }
};

// Every data route exists on both hosts and under both /test and /prod. The conversion exists only
// on the web-service host under /prod, and the token endpoint only on the OAuth host.
EfacturaService::EfacturaService(AuthorityEmulator& emulator) : m_impl(std::make_unique<Impl>(emulator))
{
    Impl* impl = m_impl.get();
    // The lambdas hold a raw Impl pointer, which stays valid because the unique_ptr never changes
    // while routes exist.
    for (const QString& host : {QString(AuthorityEmulator::kApiHost), QString(AuthorityEmulator::kWsHost)}) {
        for (const QString& env : {QStringLiteral("/test"), QStringLiteral("/prod")}) {
            emulator.Handle("POST", host, env + "/FCTEL/rest/upload",
                            [impl](const EmulatorRequest& r) { return impl->ServeUpload(r); });
            emulator.Handle("GET", host, env + "/FCTEL/rest/stareMesaj",
                            [impl](const EmulatorRequest& r) { return impl->ServeStatus(r); });
            emulator.Handle("GET", host, env + "/FCTEL/rest/listaMesajePaginatieFactura",
                            [impl](const EmulatorRequest& r) { return impl->ServeList(r); });
            emulator.Handle("GET", host, env + "/FCTEL/rest/descarcare",
                            [impl](const EmulatorRequest& r) { return impl->ServeDownload(r); });
        }
    }
    for (const QString& document : {QStringLiteral("FACT1"), QStringLiteral("FCN")})
        emulator.Handle("POST", AuthorityEmulator::kWsHost,
                        QStringLiteral("/prod/FCTEL/rest/transformare/%1/DA").arg(document),
                        [impl](const EmulatorRequest& r) { return impl->ServePublicPdf(r); });
    emulator.Handle("POST", AuthorityEmulator::kOAuthHost, "/anaf-oauth2/v1/token",
                    [impl](const EmulatorRequest& r) { return impl->ServeToken(r); });
}

EfacturaService::~EfacturaService()
{
    // The handlers point into this service: take them away before it goes.
    m_impl->emulator.ClearRoutes();
}

// An invalid QDateTime registers a token that never expires.
void EfacturaService::AddBearer(const QString& token, const QDateTime& expires)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->bearers[token] = expires;
}

void EfacturaService::SetTokenFault(TokenFault fault)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->tokenFault = fault;
}

void EfacturaService::SetRefreshWithoutRefreshToken(bool omit)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->refreshWithoutRefreshToken = omit;
}

// Static, and also used by ServeToken. Each fault gives a different failure: an OAuth error with
// status 400 or 401, a 500 page, an HTML page with status 200, an empty body, or a reply held 60
// seconds before its headers.
EmulatorReply EfacturaService::TokenFaultReply(TokenFault fault)
{
    switch (fault) {
    case TokenFault::InvalidGrant:
        return EmulatorReply::Json(
            R"({"error":"invalid_grant","error_description":"Refresh token-ul este invalid sau a expirat"})", 400);
    case TokenFault::InvalidClient:
        return EmulatorReply::Json(R"({"error":"invalid_client","error_description":"Client necunoscut"})", 401);
    case TokenFault::ServerError:
        return EmulatorReply::Bytes("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html", 500);
    case TokenFault::Html:
        return EmulatorReply::Bytes("<html><head><title>ANAF</title></head><body>Autentificare</body></html>",
                                    "text/html");
    case TokenFault::Empty:
        return EmulatorReply::Bytes("", "application/json");
    case TokenFault::Hang: {
        EmulatorReply reply = EmulatorReply::Json(R"({"access_token":"late","expires_in":7776000})");
        reply.delayBeforeHeadersMs = 60000;
        return reply;
    }
    case TokenFault::None:
        break;
    }
    // TokenFault::None falls through to an empty JSON object.
    return EmulatorReply::Json("{}");
}

// Later calls with this token get the 401 reply from Gate.
void EfacturaService::RevokeBearer(const QString& token)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->bearers.erase(token);
}

void EfacturaService::SetChecksWhileProcessing(int checks)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->checksWhileProcessing = checks;
}

void EfacturaService::SetJudge(std::function<QStringList(const Upload&)> judge)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->judge = std::move(judge);
}

void EfacturaService::SetUploadRefusal(const QStringList& messages)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->uploadRefusal = messages;
}

// The multi-argument arg fills %2 and %3 and puts a literal "%1" back into the text, which
// AddListed then fills with the upload index.
QString EfacturaService::AddReceived(const QString& customerCif, const QString& supplierCif, const QByteArray& xml,
                                     const QDateTime& time, const QString& uploadIndex)
{
    return m_impl->AddListed(
        customerCif, QStringLiteral("FACTURA PRIMITA"),
        QStringLiteral("Factura cu id_incarcare=%1 emisa de cif_emitent=%2 pentru cif_beneficiar=%3")
            .arg(QStringLiteral("%1"), supplierCif, customerCif),
        xml, time, uploadIndex);
}

// Lists a sent invoice under cif that no upload through this service produced.
QString EfacturaService::AddSentElsewhere(const QString& cif, const QByteArray& xml, const QDateTime& time,
                                          const QString& uploadIndex)
{
    return m_impl->AddListed(
        cif, QStringLiteral("FACTURA TRIMISA"),
        QStringLiteral("Factura cu id_incarcare=%1 emisa de cif_emitent=%2").arg(QStringLiteral("%1"), cif), xml, time,
        uploadIndex);
}

// Clamped to at least 1, so the page count in ServeList never divides by zero.
void EfacturaService::SetPageSize(int messages)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->pageSize = std::max(1, messages);
}

// A limit of zero or less makes the kind unlimited again.
void EfacturaService::SetDailyLimit(const QString& kind, int calls)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->limits[kind] = calls;
}

// Returns the vector by value under the lock, so the caller does not share it with the handlers.
std::vector<EfacturaService::Upload> EfacturaService::Uploads() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->uploads;
}

// A kind never called gives 0.
int EfacturaService::Calls(const QString& kind) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->calls.find(kind);
    return found == m_impl->calls.end() ? 0 : found->second;
}

// Runs for each upload, status, list, download and conversion call, before its credentials are
// checked.
void EfacturaService::OnRequest(std::function<void(const QString&, const EmulatorRequest&)> hook)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->hook = std::move(hook);
}

// Replaces the clock used for bearer expiry, reply stamps, message times and the day of the daily
// limits.
void EfacturaService::SetNow(std::function<QDateTime()> now)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->now = std::move(now);
}
