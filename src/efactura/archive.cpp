#include "efactura/archive.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "anaf/authoritycall.h"
#include "anaf/replyreader.h"
#include "anaf/tokenaccess.h"
#include "common/maincontext.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "storage/companyfolders.h"
#include "storage/dataset.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

const QString& kOk = ResultText::kOk;
// The largest archive kept and the largest invoice taken out of one (the summary parser reads at
// most 10 MB; the signature and other entries are never read).
constexpr qint64 kMaxArchiveBytes = 64LL * 1024 * 1024;
constexpr qint64 kMaxEntryBytes = 32LL * 1024 * 1024;

struct ZipClose
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

QString ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Writes a copy of `source` to `target` whole or not at all.
bool CopyWhole(const QString& source, const QString& target)
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            return false;
    }
    return out.commit();
}

// The first bytes of a file (for the archive test) or the whole reply when it is no archive.
QByteArray ReadReply(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

void LogArchiveError(Tdm& dm, const QString& message)
{
    WriteLog(dm, LogCategory::ErrorUnlisted, message);
}

// An archive without the invoice it should hold: said and logged.
QString MissingEntryText(Tdm& dm, const QString& entryName)
{
    const QString text = QStringLiteral("Arhiva nu contine fisierul ") + entryName + QStringLiteral("!!!");
    LogArchiveError(dm, text);
    return text;
}

// The refusal text the authority puts in the archive of a refused invoice.
std::optional<QString> ErrorReportText(const QString& path, QString& error)
{
    XmlReply report;
    if (!report.LoadFile(path, error))
        return std::nullopt;
    return report.ChildAttribute("Error", "errorMessage");
}

QVariantMap CurrentRowValues(Tdm& dm, qint64 id)
{
    QVariantMap values;
    const auto rows = dm.db.Select(QStringLiteral("select * from facturi where id=:id"), {{QStringLiteral("id"), id}});
    if (rows.empty())
        return values;
    const SqlRow& row = rows.front();
    for (size_t i = 0; i < row.values.size(); ++i)
        values.insert(row.columns->at(int(i)), row.values[i]);
    return values;
}

QString Text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// Stores the extracted XML and writes the row in one step: a file is never kept without the row
// that lists it. With `withSummary` the row's summary is filled from the file; a sent row becomes 13.
void StoreRowFile(Tdm& dm, Dataset& list, qint64 rowId, const QString& xmlPath, bool sentRow, bool withSummary)
{
    StoreFileWith(dm, xmlPath, [&](qint64 fileId) {
        QVariantMap values{{QStringLiteral("idfisier"), fileId}};
        if (withSummary) {
            const QVariantMap row = CurrentRowValues(dm, rowId);
            const _ret_fact summary = ParseInvoiceXml(dm, xmlPath);
            values.insert(SummaryTransfer(summary, sentRow, Text(row.value(QStringLiteral("cif"))),
                                          Text(row.value(QStringLiteral("cifcl")))));
        }
        // Also when the summary could not be read.
        if (sentRow)
            values.insert(QStringLiteral("status"), InvoiceStatus::FromArchive);
        // A row gone meanwhile keeps no file either.
        if (!WriteInvoiceRow(dm, list, rowId, values))
            throw std::runtime_error("Factura nu mai exista in lista");
    });
}

} // namespace

void RepairReceivedSummary(Tdm& dm, Dataset& list, qint64 rowId)
{
    const QVariantMap row = CurrentRowValues(dm, rowId);
    if (row.isEmpty() || row.value(QStringLiteral("idfisier")).isNull() || !IsSummaryIncomplete(row))
        return;
    // A private copy when the stored file's own path no longer holds it.
    const QString copy = dm.MakeTempFileName(QStringLiteral(".xml"));
    const QString readable = StoredFilePathAt(dm, row.value(QStringLiteral("idfisier")).toLongLong(), copy);
    if (!readable.isEmpty() && !readable.startsWith(QLatin1Char('\n'))) {
        const _ret_fact summary = ParseInvoiceXml(dm, readable);
        if (summary.ok)
            WriteInvoiceRow(dm, list, rowId,
                            SummaryTransfer(summary, false, Text(row.value(QStringLiteral("cif"))),
                                            Text(row.value(QStringLiteral("cifcl")))));
    }
    QFile::remove(copy);
}

bool IsSummaryIncomplete(const QVariantMap& row)
{
    for (const char* column : {"data_f", "numar_f", "cod", "partener", "moneda"})
        if (row.value(QLatin1String(column)).isNull())
            return true;
    double net = 0;
    for (const char* column : {"total0", "vftva19", "vftva9", "vftva5"})
        net += row.value(QLatin1String(column)).toDouble();
    return net == 0;
}

bool IsSummaryIncomplete(const Dataset& list)
{
    QVariantMap row;
    for (const char* column :
         {"data_f", "numar_f", "cod", "partener", "moneda", "total0", "vftva19", "vftva9", "vftva5"})
        row.insert(QLatin1String(column), list.Field(QLatin1String(column)));
    return IsSummaryIncomplete(row);
}

QVariantMap SummaryTransfer(const _ret_fact& summary, bool sentRow, const QString& currentCif,
                            const QString& currentCifcl)
{
    QVariantMap values;
    if (!summary.ok)
        return values;
    if (sentRow && currentCifcl.trimmed().isEmpty())
        values.insert(QStringLiteral("cifcl"), QString::number(summary.cifcl));
    if (!sentRow && currentCif.trimmed().isEmpty())
        values.insert(QStringLiteral("cif"), QString::number(summary.cif));
    values.insert(QStringLiteral("data_f"), summary.data_f);
    values.insert(QStringLiteral("numar_f"), summary.numar_f);
    values.insert(QStringLiteral("cod"), summary.cod);
    const bool supplierIsPartner = !sentRow || summary.cod == QLatin1String("389");
    values.insert(QStringLiteral("partener"), supplierIsPartner ? summary.nume_furnizor : summary.nume_client);
    values.insert(QStringLiteral("moneda"), summary.moneda);
    values.insert(QStringLiteral("total0"), summary.total0);
    values.insert(QStringLiteral("vftva19"), summary.vftva19);
    values.insert(QStringLiteral("vtva19"), summary.vtva19);
    values.insert(QStringLiteral("vftva9"), summary.vftva9);
    values.insert(QStringLiteral("vtva9"), summary.vtva9);
    values.insert(QStringLiteral("vftva5"), summary.vftva5);
    values.insert(QStringLiteral("vtva5"), summary.vtva5);
    return values;
}

ArchiveEntry ExtractArchiveEntry(const QString& archive, const QString& entryName, const QString& folder,
                                 QString& error)
{
    int code = 0;
    const QByteArray archivePath = QFile::encodeName(archive);
    std::unique_ptr<zip_t, ZipClose> zip(zip_open(archivePath.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) {
        error = QStringLiteral("Arhiva %1 nu poate fi deschisa: %2").arg(archive, ZipErrorText(code));
        return ArchiveEntry::Failed;
    }
    // Only the plain entry of exactly this name, at the top of the archive; the stored path of an
    // entry never decides where anything is written.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    zip_int64_t index = -1;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (name && QString::fromUtf8(name) == entryName) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return ArchiveEntry::Missing;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), zip_uint64_t(index), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16)) {
        error = QStringLiteral("Intrarea %1 din arhiva este o legatura").arg(entryName);
        return ArchiveEntry::Failed;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), zip_uint64_t(index), 0, &stat) != 0 ||
        ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(kMaxEntryBytes))) {
        error = QStringLiteral("Intrarea %1 din arhiva depaseste %2 octeti").arg(entryName).arg(kMaxEntryBytes);
        return ArchiveEntry::Failed;
    }
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip.get(), zip_uint64_t(index), 0));
    if (!file) {
        error = QString::fromUtf8(zip_strerror(zip.get()));
        return ArchiveEntry::Failed;
    }
    QSaveFile out(QDir(folder).filePath(entryName));
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return ArchiveEntry::Failed;
    }
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            error = QString::fromUtf8(zip_file_strerror(file.get()));
            return ArchiveEntry::Failed;
        }
        if (n == 0)
            break;
        total += n;
        // The size in the directory may lie: count what really comes out.
        if (total > kMaxEntryBytes) {
            error = QStringLiteral("Intrarea %1 din arhiva depaseste %2 octeti").arg(entryName).arg(kMaxEntryBytes);
            return ArchiveEntry::Failed;
        }
        if (out.write(buffer, n) != n) {
            error = out.errorString();
            return ArchiveEntry::Failed;
        }
    }
    if (!out.commit()) {
        error = out.errorString();
        return ArchiveEntry::Failed;
    }
    return ArchiveEntry::Extracted;
}

QString DownloadInvoiceArchive(MainContext& main, const QString& downloadId, const QString& uploadIndex,
                               const QString& taxCode, Dataset& list, bool archiveOnly)
{
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    QString result = kOk;
    const auto refuse = [&](const QString& text) {
        WriteLog(dm, LogCategory::ErrorUnlisted, text);
        return text;
    };
    if (uploadIndex.trimmed().isEmpty())
        return refuse(QStringLiteral("Fara id de incarcare!!!"));
    if (downloadId.trimmed().isEmpty())
        return refuse(QStringLiteral("Fara id anaf!!!"));
    // Both ids name files and the download id goes into the address: digits only, or nothing is touched.
    if (!IsAuthorityId(uploadIndex))
        return refuse(QStringLiteral("Index incarcare invalid!!! (") + uploadIndex + QLatin1Char(')'));
    if (!IsAuthorityId(downloadId))
        return refuse(QStringLiteral("Id descarcare invalid!!! (") + downloadId + QLatin1Char(')'));

    const qint64 rowId = CurrentRowId(list);
    const bool sentRow = list.IsOpen() && !list.Eof() && list.AsInt(QStringLiteral("tip")) == 0;
    const QString entryName = uploadIndex + QStringLiteral(".xml");
    const QString tempFile = dm.TempFolder + QLatin1Char('/') + downloadId + QStringLiteral(".tmp");
    const QString companyFolder =
        CompanyFolder(dm, true, sentRow ? QStringLiteral("Transmise") : QStringLiteral("Primite"), taxCode);
    const QString archiveFolder = companyFolder + QStringLiteral("/Arhive");
    QDir().mkpath(archiveFolder);
    const QString keptArchive = archiveFolder + QLatin1Char('/') + downloadId + QStringLiteral(".zip");
    const QString companyXml = companyFolder + QLatin1Char('/') + entryName;
    const QString extract =
        QStringLiteral("Extrag factura cu idincarcare=") + downloadId + QStringLiteral(" pentru ") + taxCode;

    try {
        // A kept archive is the proof of the download: the row is served from it alone.
        if (QFileInfo(keptArchive).isFile()) {
            bool usable = true;
            if (CurrentRowValues(dm, rowId).value(QStringLiteral("idfisier")).isNull()) {
                ShowStatus(dm, extract);
                QString error;
                const ArchiveEntry outcome = ExtractArchiveEntry(keptArchive, entryName, companyFolder, error);
                if (outcome == ArchiveEntry::Failed) {
                    LogArchiveError(dm, error);
                    QFile::remove(tempFile);
                    QFile::remove(keptArchive);
                    usable = false;
                } else {
                    if (outcome == ArchiveEntry::Missing)
                        GatherError(result, MissingEntryText(dm, entryName));
                    ShowStatus(dm, QString());
                    QFile::remove(tempFile);
                    if (QFileInfo(companyXml).isFile())
                        StoreRowFile(dm, list, rowId, companyXml, sentRow, sentRow);
                }
            }
            if (usable) {
                if (!sentRow)
                    RepairReceivedSummary(dm, list, rowId);
                return result;
            }
        }
    } catch (const std::exception& error) {
        LogArchiveError(dm, QString::fromUtf8(error.what()));
        GatherError(result, QString::fromUtf8(error.what()));
        return result;
    }

    // The download.
    const bool bearer = !dm.AccessToken.trimmed().isEmpty();
    ShowStatus(dm, QStringLiteral("Descarca arhiva eFactura"));
    AuthorityRequest request;
    request.kind = AuthorityRequest::Kind::GetFile;
    request.file = tempFile;
    request.servicePath = QStringLiteral("/FCTEL/rest/descarcare?id=") + AuthorityQueryValue(downloadId);
    request.progressText =
        QStringLiteral("Descarc factura cu idincarcare=") + downloadId + QStringLiteral(" pentru ") + taxCode;
    request.maxReplyBytes = kMaxArchiveBytes;
    QFile::remove(tempFile);
    AuthorityReply reply;
    result = AuthorityCall(main, request, &reply);
    if (!reply.sent) {
        // The bar moves once unless the token table itself stopped the call.
        if (bearer || (result != QLatin1String("Nu a fost adaugat token!!!") &&
                       result != QLatin1String("Nu a fost selectat un token")))
            shell.StepIt();
        ShowStatus(dm, QString());
        return result;
    }
    shell.StepIt();
    shell.StepIt();

    // What came back: an archive ("PK"), or a JSON text with the authority's error.
    QByteArray replyBytes;
    std::optional<QString> jsonError;
    bool isArchive = false;
    if (reply.transportOk) {
        const QByteArray head = ReadReply(tempFile, 2);
        replyBytes = QFileInfo(tempFile).size() <= kMaxArchiveBytes ? ReadReply(tempFile, kMaxArchiveBytes) : head;
        isArchive = head.toLower() == "pk" || QString::fromUtf8(replyBytes).trimmed().isEmpty();
        if (!isArchive) {
            QFile::remove(tempFile);
            JsonReply json;
            QString error;
            if (json.Parse(replyBytes, error))
                jsonError = json.Text(QStringLiteral("eroare"));
        }
    } else {
        QFile::remove(tempFile);
    }
    {
        QSaveFile log(tempFile + QStringLiteral(".log"));
        if (log.open(QIODevice::WriteOnly)) {
            if (reply.transportOk)
                log.write(replyBytes + "\r\n");
            log.write(result.toUtf8() + "\r\n");
            log.commit();
        }
    }

    try {
        if (jsonError && !jsonError->isEmpty()) {
            LogArchiveError(dm, *jsonError);
            GatherError(result, *jsonError);
            QFile::remove(tempFile);
        } else if (archiveOnly) {
            if (!QFileInfo(tempFile).isFile()) {
                result = QStringLiteral("Raspuns fara arhiva!!!");
                LogArchiveError(dm, result);
            } else if (!CopyWhole(tempFile, keptArchive)) {
                GatherError(result, QStringLiteral("Eroare arhiva!!!"));
                QFile::remove(tempFile);
            } else {
                ShowStatus(dm, extract);
                QString error;
                const QString archiveXml = archiveFolder + QLatin1Char('/') + entryName;
                if (ExtractArchiveEntry(tempFile, entryName, archiveFolder, error) == ArchiveEntry::Failed) {
                    LogArchiveError(dm, error);
                    QFile::remove(tempFile);
                    QFile::remove(keptArchive);
                    GatherError(result, QStringLiteral("Eroare arhiva!!!"));
                } else {
                    const QVariantMap row = CurrentRowValues(dm, rowId);
                    if (QFileInfo(archiveXml).isFile() && sentRow &&
                        row.value(QStringLiteral("status")).toLongLong() == InvoiceStatus::Error) {
                        QString readError;
                        const std::optional<QString> message = ErrorReportText(archiveXml, readError);
                        if (!readError.isEmpty())
                            LogArchiveError(dm, readError);
                        else if (message)
                            WriteInvoiceRow(dm, list, rowId,
                                            {{QStringLiteral("detalii"), Text(row.value(QStringLiteral("detalii"))) +
                                                                             QStringLiteral("\r\n") + *message}});
                    }
                    QFile::remove(archiveXml);
                    // The raw reply is the kept archive now.
                    QFile::remove(tempFile);
                }
            }
        } else {
            if (!QFileInfo(tempFile).isFile()) {
                LogArchiveError(dm, QStringLiteral("Descarcare esuata!!!"));
                GatherError(result, QStringLiteral("Descarcare esuata!!!"));
            } else if (!CopyWhole(tempFile, keptArchive)) {
                GatherError(result, QStringLiteral("Eroare arhiva!!!"));
                QFile::remove(tempFile);
            } else {
                ShowStatus(dm, extract);
                QString error;
                const ArchiveEntry outcome = ExtractArchiveEntry(tempFile, entryName, companyFolder, error);
                if (outcome == ArchiveEntry::Failed) {
                    LogArchiveError(dm, error);
                    QFile::remove(tempFile);
                    QFile::remove(keptArchive);
                    GatherError(result, QStringLiteral("Eroare arhiva!!!"));
                } else if (outcome == ArchiveEntry::Missing) {
                    // The archive is the authority's answer and is kept; but the row gets nothing
                    // from it, and must not look as if it had.
                    GatherError(result, MissingEntryText(dm, entryName));
                }
                ShowStatus(dm, QString());
                QFile::remove(tempFile);
                if (QFileInfo(companyXml).isFile())
                    StoreRowFile(dm, list, rowId, companyXml, sentRow, true);
            }
        }
    } catch (const std::exception& error) {
        LogArchiveError(dm, QString::fromUtf8(error.what()));
        GatherError(result, QString::fromUtf8(error.what()));
    }
    shell.StepIt();
    ShowStatus(dm, QString());
    return result;
}
