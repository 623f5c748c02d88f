#include "etransport/upload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "anaf/maincontext.h"
#include "common/resulttext.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/xmlns.h"
#include "etransport/kinds.h"
#include "etransport/transportcall.h"
#include "storage/companyfolders.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

bool HasCurrentRow(const Dataset& list)
{
    return list.IsOpen() && !list.Eof() && list.RecordCount() > 0;
}

// Writes `bytes` in the place of `target`: aside first, renamed once whole, so the file there stays
// until its replacement is complete. False with the reason otherwise.
bool ReplaceWith(const QString& target, const QByteArray& bytes, QString& error)
{
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return false;
    }
    return WriteAllBytes(out, bytes, &error) && CommitSaveFile(out, &error);
}

// Puts the stored declaration at `target`: a copy of the recorded file while it is intact, else
// the stored bytes. A failure leaves whatever was there, and the journal says why: the upload then
// finds no intact copy and quietly sends nothing.
void WriteBack(Tdm& dm, const QString& cale, const QString& crc, const QVariant& bytes, const QString& target)
{
    QByteArray content;
    QString error;
    if (!crc.isEmpty() && QFileInfo(cale).isFile() && FileMd5Hex(dm, cale) == crc) {
        if (QFileInfo(cale).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
            return;
        // A declaration is small (the reader's size limit): the copy goes through memory.
        if (!ReadRegularFile(cale, kMaxXmlFileBytes, content, error)) {
            WriteLog(dm, LogCategory::Error,
                     QStringLiteral("Declaratia ") + cale + QStringLiteral(" nu a putut fi citita: ") + error);
            return;
        }
    } else if (bytes.isNull()) {
        return;
    } else {
        content = bytes.toByteArray();
    }
    if (!ReplaceWith(target, content, error))
        WriteLog(dm, LogCategory::Error,
                 QStringLiteral("Fisierul ") + target + QStringLiteral(" nu a putut fi scris: ") + error);
}
} // namespace

QString UploadCurrentDeclaration(MainContext& main, Dataset& list)
{
    Tdm& dm = main.Dm();
    if (!HasCurrentRow(list))
        return ResultText::kOk;
    const QString cif = NumberText(list.Field(QStringLiteral("cif"))).trimmed();
    const QVariant index = list.Field(QStringLiteral("idincarcare"));
    // A text of blanks counts as an index: only a row never answered is uploaded.
    if (cif.isEmpty() || !(index.isNull() || index.toString().isEmpty()))
        return ResultText::kOk;

    const auto stored = dm.db.Select(QStringLiteral("select fisier,crc,cale from fisiere where id=:id"),
                                     {{QStringLiteral("id"), list.Field(QStringLiteral("idfisier"))}});
    if (stored.empty())
        return ResultText::kOk;
    const QString cale = stored.front().Value(QStringLiteral("cale")).toString();
    const QString crc = stored.front().Value(QStringLiteral("crc")).toString();
    const QString name = QFileInfo(cale).fileName();
    const QString target = CompanyFolder(dm, false, QStringLiteral("Transmise"), cif) + QLatin1Char('/') + name;
    WriteBack(dm, cale, crc, stored.front().Value(QStringLiteral("fisier")), target);

    if (name.isEmpty() || !QFileInfo(target).isFile() || FileMd5Hex(dm, target) != crc)
        return ResultText::kOk;
    return UploadDeclarationFile(main, target, list);
}

QString UploadDeclarationFile(MainContext& main, const QString& xmlPath, Dataset& list)
{
    Tdm& dm = main.Dm();
    if (!HasCurrentRow(list))
        return QStringLiteral("fara inregistrare!");
    const qint64 id = list.AsInt(QStringLiteral("id"));
    const QString cif = NumberText(list.Field(QStringLiteral("cif")));
    if (const QString refused = RefusedTaxCode(dm, cif); !refused.isEmpty())
        return refused;
    const qint64 vers = list.AsInt(QStringLiteral("vers"));

    TransportReply reply;
    const QString result =
        RunTransportRequest(main, TransportUploadRequest(xmlPath, cif, vers, QStringLiteral("aviz ")), reply);
    if (!reply.code)
        return result;

    if (*reply.code == 0) {
        QList<QPair<QString, QVariant>> values = {
            {QStringLiteral("incarcat"), AuthorityTimeText(reply.Text(QStringLiteral("dateResponse")))},
            {QStringLiteral("idincarcare"), reply.Text(QStringLiteral("index_incarcare"), QStringLiteral("0"))},
            {QStringLiteral("detalii"), reply.Text(QStringLiteral("trace_id"))},
            {QStringLiteral("status"), 2}};
        // Corrections, deletions and vehicle changes keep the UIT they name.
        if (DeclarationKindOf(dm, list) == 0)
            values.append({QStringLiteral("uit"), reply.Text(QStringLiteral("UIT"))});
        // Uploaded, it moves up among the uploaded rows of the list's order.
        if (WriteDeclarationRow(list, id, values))
            list.PlaceRow(id);
    } else if (*reply.code == 1) {
        WriteDeclarationRow(list, id, {{QStringLiteral("detalii"), reply.LastError()}, {QStringLiteral("status"), 4}});
    }
    return result;
}
