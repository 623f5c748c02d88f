/*
 * Builds and uploads confirmations of transport notifications held in the qAvize list, then checks
 * their state. SendTransportConfirmation finds the notification by UIT and tax code. It either
 * builds a new file (ConfirmationXml, stored through BuildConfirmation) or reuses the one stored
 * for the same type, then passes it to UploadConfirmationFile. UploadConfirmationFile reads the
 * current row's tax code and version and records the upload answer. CheckConfirmationStatus later
 * asks for the state by upload index and writes status_confirmare with the daily check counter.
 * Every row change goes through WriteDeclarationRow by row id.
 */
#include "etransport/confirmation.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#include "anaf/authoritycall.h"
#include "anaf/maincontext.h"
#include "common/resulttext.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "efactura/status.h"
#include "efactura/statuspacing.h"
#include "etransport/transportcall.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// The first notification, in the list's order, with this UIT and tax code; -1 when none.
int FindNotification(const Dataset& list, const QString& uit, const QString& cif)
{
    // The whole list is scanned from the first row, whatever row is current. Rows with a null uit
    // or cif are skipped, and cif is compared as text through NumberText.
    for (int row = 0; row < list.RecordCount(); ++row) {
        const QVariant rowUit = list.Value(row, QStringLiteral("uit"));
        const QVariant rowCif = list.Value(row, QStringLiteral("cif"));
        if (rowUit.isNull() || rowCif.isNull())
            continue;
        if (rowUit.toString().compare(uit, Qt::CaseInsensitive) == 0 &&
            NumberText(rowCif).compare(cif, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

// Builds the confirmation in a new temporary file, stores it and points the row at it, all or
// nothing. Returns the file's path.
QString BuildConfirmation(Tdm& dm, Dataset& list, qint64 id, const QString& uit, const QString& cif,
                          const QString& type, const QString& version)
{
    const QString path = dm.MakeTempFileName();
    const QByteArray bytes = ConfirmationXml(cif, uit, type, version);
    QString error;
    // On a failed write the partial file is removed and an exception is thrown before anything is
    // stored or pointed at.
    if (!WriteWholeFile(path, bytes, &error)) {
        QFile::remove(path);
        throw std::runtime_error(
            (QStringLiteral("Fisierul ") + path + QStringLiteral(" nu a putut fi scris: ") + error).toStdString());
    }

    // The row's file id, version and numeric type are set inside the store callback, which
    // receives the id of the newly stored file.
    StoreBytesWith(dm, path, bytes, [&](qint64 fileId) {
        WriteDeclarationRow(list, id,
                            {{QStringLiteral("idconfirmare"), fileId},
                             {QStringLiteral("versiune_confirmare"), version},
                             {QStringLiteral("tip_confirmare"), type.toInt()}});
    });
    return path;
}
} // namespace

QByteArray ConfirmationXml(const QString& cif, const QString& uit, const QString& type, const QString& version)
{
    // Any version other than exactly "2" gets the v1 namespace; for example, "1" and "02" both do.
    const QString ns = version == QLatin1String("2") ? QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v2")
                                                     : QStringLiteral("mfp:anaf:dgti:eTransport:declaratie:v1");
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
        QStringLiteral("<eTransport xmlns=\"%1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:schemaLocation=\"%1\" codDeclarant=\"%2\">\r\n")
            .arg(ns, EscapeXmlText(XmlSafeText(cif))) +
        QStringLiteral("<confirmare uit=\"%1\" tipConfirmare=\"%2\"/>\r\n")
            .arg(EscapeXmlText(XmlSafeText(uit)), EscapeXmlText(XmlSafeText(type))) +
        QStringLiteral("</eTransport>\r\n");
    // Encoded as UTF-8; toUtf8 adds no byte-order mark.
    return text.toUtf8();
}

QString SendTransportConfirmation(MainContext& main, const QString& uit, const QString& cif, const QString& type,
                                  const QString& kind, const QString& version)
{
    // Any other kind returns "ok" without opening or touching the list.
    if (kind != QLatin1String("Notificare_eTransport"))
        return ResultText::kOk;
    // Checked before anything is stored: a stored file of a type is sent again as it is.
    if (!IsAuthorityId(type) || type.size() > 9)
        return QStringLiteral("Tip confirmare incorect: ") + type;
    if (!IsAuthorityId(version) || version.size() > 9)
        return QStringLiteral("Versiune confirmare incorecta: ") + version;

    Tdm& dm = main.Dm();
    Dataset& list = dm.qAvize;
    if (!list.IsOpen())
        list.Open();
    const int row = FindNotification(list, uit, cif);
    if (row < 0)
        return QStringLiteral("err:Nu am reusit sa identific codul UIT pentru C.I.F.=") + cif +
               QStringLiteral(" intre notificarile transmise!!!");
    list.SetRecNo(row);
    const qint64 id = list.AsInt(QStringLiteral("id"));

    QString path;
    const qint64 stored = list.AsInt(QStringLiteral("idconfirmare"));
    // A new file is built when nothing is stored, the stored type is null, or it differs. For
    // example, a stored type 10 and a requested 30 build a new file, which replaces idconfirmare.
    if (stored == 0 || list.IsNull(QStringLiteral("tip_confirmare")) ||
        list.AsInt(QStringLiteral("tip_confirmare")) != type.toInt()) {
        path = BuildConfirmation(dm, list, id, uit, cif, type, version);
    } else {
        // The same type again: the stored file, with the version it was built with.
        path = StoredFilePath(dm, stored);
    }
    // Without a file on disk there is nothing to upload, and "ok" is returned.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return ResultText::kOk;
    // The row is made current again by id because UploadConfirmationFile reads the current row.
    list.LocateId(id);
    return UploadConfirmationFile(main, path, list);
}

QString UploadConfirmationFile(MainContext& main, const QString& path, Dataset& list)
{
    Tdm& dm = main.Dm();
    if (list.Eof() || list.RecordCount() == 0)
        return QStringLiteral("fara inregistrare!");
    const qint64 id = list.AsInt(QStringLiteral("id"));
    const QString cif = NumberText(list.Field(QStringLiteral("cif")));
    // A refused tax code's text is returned before any request is made.
    if (const QString refused = RefusedTaxCode(dm, cif); !refused.isEmpty())
        return refused;
    const QString versionText = list.AsString(QStringLiteral("versiune_confirmare"));
    // The same digits-and-length rule as in SendTransportConfirmation applies. For example, "v2"
    // is logged and returned as "Eroare _vers:'v2' nu este un numar intreg".
    bool ok = IsAuthorityId(versionText) && versionText.size() <= 9;
    const int version = ok ? versionText.toInt() : 0;
    if (!ok) {
        const QString message = QStringLiteral("'") + versionText + QStringLiteral("' nu este un numar intreg");
        WriteLog(dm, LogCategory::ErrorUnlisted, message);
        return QStringLiteral("Eroare _vers:") + message;
    }

    TransportReply reply;
    const QString result = RunTransportRequest(
        main, TransportUploadRequest(path, cif, version, QStringLiteral("confirmare aviz ")), reply);
    // Without a service code nothing is written, and the request's own text is returned.
    if (!reply.code)
        return result;
    if (*reply.code == 0) {
        // Stored as time~index~trace. A missing index becomes "0", giving, for example,
        // "<time>~0~<trace>".
        const QString answer = AuthorityTimeText(reply.Text(QStringLiteral("dateResponse"))) + QLatin1Char('~') +
                               reply.Text(QStringLiteral("index_incarcare"), QStringLiteral("0")) + QLatin1Char('~') +
                               reply.Text(QStringLiteral("trace_id"));
        WriteDeclarationRow(list, id,
                            {{QStringLiteral("status_confirmare"), 1}, {QStringLiteral("raspunsconfirmare"), answer}});
    } else if (*reply.code == 1) {
        // A code of 1 stores the last error and leaves status_confirmare as it was; other codes
        // write nothing.
        WriteDeclarationRow(list, id, {{QStringLiteral("raspunsconfirmare"), reply.LastError()}});
    }
    return result;
}

QString CheckConfirmationStatus(MainContext& main, const QString& index, Dataset& list)
{
    StatusCheckRow row;
    // A non-empty text from BeginStatusCheck ends the check before any request is sent.
    if (const QString early = BeginStatusCheck(index, list, QStringLiteral("status_confirmare_checks"), row);
        !early.isEmpty())
        return early;

    TransportReply reply;
    const QString result = RunTransportStatusRequest(main, index, list, reply);
    // The state is read only from an answer of the service itself, never from a gateway's page.
    if (!reply.executionStatus)
        return result;

    // The counter is computed from the row's counter and today's date, but it is written only on
    // the branches below that record something.
    const qint64 next = NextStatusCheckCounter(row.counter, Clock::Today());
    const QString checks = QStringLiteral("status_confirmare_checks");
    int state = 0;
    // "ok" in any case gives 3, and "in prelucrare" after trimming gives 2. Any other stare keeps
    // state 0, so nothing is written, not even the counter.
    if (*reply.executionStatus == 0) {
        const QString stare = reply.Text(QStringLiteral("stare"), QStringLiteral("0"));
        if (stare.toLower() == QLatin1String("ok"))
            state = 3;
        else if (stare.trimmed().toLower() == QLatin1String("in prelucrare"))
            state = 2;
    } else if (*reply.executionStatus == 1) {
        // A refusal about the caller (the daily limit, no rights) is no verdict on the confirmation:
        // it keeps waiting, and the exchange counts toward its daily checks as a declaration's does.
        const bool aboutCaller = std::any_of(reply.errors.begin(), reply.errors.end(), [](const QString& message) {
            return CallerReplyOf(message) != CallerReply::None;
        });
        if (aboutCaller) {
            WriteDeclarationRow(list, row.id, {{checks, next}});
            return result;
        }
        state = 4; // the error texts go only into the result
    } else if (*reply.executionStatus == 404) {
        state = 4;
    }
    if (state != 0)
        WriteDeclarationRow(list, row.id, {{QStringLiteral("status_confirmare"), state}, {checks, next}});
    return result;
}
