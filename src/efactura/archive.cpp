#include "efactura/archive.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include "anaf/authoritycall.h"
#include "anaf/maincontext.h"
#include "anaf/replyreader.h"
#include "anaf/tokenaccess.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/resulttext.h"
#include "common/ziplayout.h"
#include "common/shell.h"
#include "efactura/invoicerows.h"
#include "storage/companyfolders.h"
#include "storage/dataset.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// The reply log of a download: its temporary file's name followed by this.
const QString kReplyLogSuffix = QStringLiteral(".log");

// The largest archive is the download's limit (CallLimit::kArchive); the largest invoice taken out
// of one (the summary parser reads at most 10 MB; the signature and other entries are never read):
constexpr qint64 kMaxArchiveBytes = CallLimit::kArchive.maxReplyBytes;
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
// "" when `target` holds a whole copy of `source`, else why not.
QString CopyWhole(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return source + QStringLiteral(": ") + in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return target + QStringLiteral(": ") + out.errorString();
    QString error;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return source + QStringLiteral(": ") + in.errorString();
        if (n == 0)
            break;
        if (!WriteAllBytes(out, buffer, n, &error))
            return target + QStringLiteral(": ") + error;
    }
    if (!CommitSaveFile(out, &error))
        return target + QStringLiteral(": ") + error;
    return QString();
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
// that lists it. With `withSummary` the row's summary is filled from the bytes stored; a sent row
// becomes 13.
void StoreRowFile(Tdm& dm, Dataset& list, qint64 rowId, const QString& xmlPath, bool sentRow, bool withSummary)
{
    StoreFileWith(dm, xmlPath, [&](qint64 fileId, const QByteArray& bytes) {
        QVariantMap values{{QStringLiteral("idfisier"), fileId}};
        if (withSummary) {
            const QVariantMap row = CurrentRowValues(dm, rowId);
            const _ret_fact summary = ParseInvoiceBytes(dm, bytes);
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
    // The authority streams its entries (data descriptors, a local header that holds only some of
    // the values): libzip's own consistency check refuses that layout, so the reader takes the
    // central directory's word and ZipLayout checks that the rest of the file agrees with it.
    std::optional<ZipLayout> layout = ZipLayout::Read(archive, error);
    if (!layout) {
        error = QStringLiteral("Arhiva %1 nu poate fi deschisa: %2").arg(archive, error);
        return ArchiveEntry::Failed;
    }
    int code = 0;
    const QByteArray archivePath = QFile::encodeName(archive);
    std::unique_ptr<zip_t, ZipClose> zip(zip_open(archivePath.constData(), ZIP_RDONLY, &code));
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
    if (zip_uint64_t(count) != layout->Entries().size()) {
        error = QStringLiteral("Arhiva %1 nu poate fi citita: directorul central este inconsecvent").arg(archive);
        return ArchiveEntry::Failed;
    }
    error = layout->CheckEntry(size_t(index));
    if (!error.isEmpty())
        return ArchiveEntry::Failed;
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
        if (!WriteAllBytes(out, buffer, n, &error))
            return ArchiveEntry::Failed;
    }
    if (!CommitSaveFile(out, &error))
        return ArchiveEntry::Failed;
    return ArchiveEntry::Extracted;
}

QStringList ArchiveCompanyFolders(Tdm& dm, bool sent, const QString& taxCode)
{
    return CompanyFolders(dm, true, sent ? QStringLiteral("Transmise") : QStringLiteral("Primite"), taxCode);
}

QString FindKeptArchive(Tdm& dm, bool sent, const QString& taxCode, const QString& fileName)
{
    return FindKeptArchiveIn(ArchiveCompanyFolders(dm, sent, taxCode), fileName);
}

QString FindKeptArchiveIn(const QStringList& folders, const QString& fileName)
{
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/Arhive/") + fileName;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

ArchiveReply ReadArchiveReply(const QByteArray& reply)
{
    ArchiveReply read;
    if (reply.left(2).toLower() == "pk" || QString::fromUtf8(reply).trimmed().isEmpty()) {
        read.isArchive = true;
        return read;
    }
    JsonReply json;
    QString error;
    if (json.Parse(reply, error))
        read.authorityError = json.Text(QStringLiteral("eroare"));
    return read;
}

namespace {

// Where the files of one download go.
struct ArchivePlaces
{
    QString entryName;     // "<upload index>.xml", the only entry ever taken out
    QString tempFile;      // the raw reply
    QString companyFolder; // the company's folder of the row's side, as named now
    QString archiveFolder; // its "Arhive"
    QString keptArchive;   // where a downloaded archive is kept
};

QString ExtractText(const QString& downloadId, const QString& taxCode)
{
    return QStringLiteral("Extrag factura cu idincarcare=") + downloadId + QStringLiteral(" pentru ") + taxCode;
}

// Serves the row from an archive kept earlier (in the company's folder of any name): a row without
// its XML gets it from there, stored and summarised (a sent row becomes 13); a received row's
// summary is completed from its stored XML. False when the archive cannot be read: it is deleted,
// and the caller downloads it again.
bool ServeFromKeptArchive(Tdm& dm, Dataset& list, qint64 rowId, bool sentRow, const QString& keptArchive,
                          const ArchivePlaces& places, const QString& statusText, QString& result)
{
    if (CurrentRowValues(dm, rowId).value(QStringLiteral("idfisier")).isNull()) {
        // Into the folder of the archive: the invoice lies beside its archive's folder.
        const QString folder = QFileInfo(QFileInfo(keptArchive).absolutePath()).absolutePath();
        ShowStatus(dm, statusText);
        QString error;
        const ArchiveEntry outcome = ExtractArchiveEntry(keptArchive, places.entryName, folder, error);
        if (outcome == ArchiveEntry::Failed) {
            LogArchiveError(dm, error);
            QFile::remove(places.tempFile);
            QFile::remove(keptArchive);
            return false;
        }
        if (outcome == ArchiveEntry::Missing)
            GatherError(result, MissingEntryText(dm, places.entryName));
        ShowStatus(dm, QString());
        QFile::remove(places.tempFile);
        const QString xml = folder + QLatin1Char('/') + places.entryName;
        if (QFileInfo(xml).isFile())
            StoreRowFile(dm, list, rowId, xml, sentRow, sentRow);
    }
    if (!sentRow)
        RepairReceivedSummary(dm, list, rowId);
    return true;
}

// What one request brought.
struct FetchedArchive
{
    QString result;     // the call's text: "ok" or what it gathered
    bool sent = false;  // a request went out
    ArchiveReply reply; // how the reply reads (when the exchange completed)
};

// The request for the archive, straight into the temporary file; a reply that is no archive is
// removed from there. The reply text and the call's result go to the reply log.
FetchedArchive FetchArchive(MainContext& main, const QString& downloadId, const QString& taxCode,
                            const QString& tempFile)
{
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    FetchedArchive fetched;
    const bool bearer = !dm.AccessToken.trimmed().isEmpty();
    ShowStatus(dm, QStringLiteral("Descarca arhiva eFactura"));
    AuthorityRequest request(CallLimit::kArchive);
    request.kind = AuthorityRequest::Kind::GetFile;
    request.file = tempFile;
    request.servicePath = QStringLiteral("/FCTEL/rest/descarcare?id=") + AuthorityQueryValue(downloadId);
    request.progressText =
        QStringLiteral("Descarc factura cu idincarcare=") + downloadId + QStringLiteral(" pentru ") + taxCode;
    QFile::remove(tempFile);
    AuthorityReply reply;
    fetched.result = AuthorityCall(main, request, &reply);
    fetched.sent = reply.sent;
    if (!reply.sent) {
        // The bar moves once unless the token table itself stopped the call.
        if (bearer || (fetched.result != QLatin1String("Nu a fost adaugat token!!!") &&
                       fetched.result != QLatin1String("Nu a fost selectat un token")))
            shell.StepIt();
        return fetched;
    }
    shell.StepIt();
    shell.StepIt();

    QByteArray replyBytes;
    if (reply.transportOk) {
        // The whole reply when it is small enough to be a text; an archive is read from its head.
        replyBytes = QFileInfo(tempFile).size() <= kMaxArchiveBytes ? ReadReply(tempFile, kMaxArchiveBytes)
                                                                    : ReadReply(tempFile, 2);
        fetched.reply = ReadArchiveReply(replyBytes);
        if (!fetched.reply.isArchive)
            QFile::remove(tempFile);
    } else {
        QFile::remove(tempFile);
    }
    QSaveFile log(tempFile + kReplyLogSuffix);
    if (log.open(QIODevice::WriteOnly)) {
        const QByteArray text =
            (reply.transportOk ? replyBytes + "\r\n" : QByteArray()) + fetched.result.toUtf8() + "\r\n";
        if (WriteAllBytes(log, text, nullptr))
            CommitSaveFile(log);
    }
    return fetched;
}

// Keeps the downloaded archive (whole or not at all) and takes the invoice's entry out of it into
// `folder`. An archive that cannot be read is not kept: "Eroare arhiva!!!".
ArchiveEntry KeepAndExtract(Tdm& dm, const ArchivePlaces& places, const QString& folder, QString& result)
{
    if (const QString cause = CopyWhole(places.tempFile, places.keptArchive); !cause.isEmpty()) {
        LogArchiveError(dm, cause);
        GatherError(result, QStringLiteral("Eroare arhiva!!!\n") + cause);
        return ArchiveEntry::Failed;
    }
    QString error;
    const ArchiveEntry outcome = ExtractArchiveEntry(places.tempFile, places.entryName, folder, error);
    if (outcome == ArchiveEntry::Failed) {
        LogArchiveError(dm, error);
        QFile::remove(places.keptArchive);
        GatherError(result, QStringLiteral("Eroare arhiva!!!"));
    }
    return outcome;
}

// A refused sent invoice (status 4): the reason the authority wrote into its archive is added to
// `detalii`.
void AppendRefusalText(Tdm& dm, Dataset& list, qint64 rowId, const QString& reportPath)
{
    const QVariantMap row = CurrentRowValues(dm, rowId);
    if (row.value(QStringLiteral("status")).toLongLong() != InvoiceStatus::Error)
        return;
    QString readError;
    const std::optional<QString> message = ErrorReportText(reportPath, readError);
    if (!readError.isEmpty())
        LogArchiveError(dm, readError);
    else if (message)
        WriteInvoiceRow(dm, list, rowId,
                        {{QStringLiteral("detalii"),
                          Text(row.value(QStringLiteral("detalii"))) + QStringLiteral("\r\n") + *message}});
}

} // namespace

QString DownloadInvoiceArchive(MainContext& main, const QString& downloadId, const QString& uploadIndex,
                               const QString& taxCode, Dataset& list, bool archiveOnly)
{
    Tdm& dm = main.Dm();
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
    ArchivePlaces places;
    places.entryName = uploadIndex + QStringLiteral(".xml");
    places.tempFile = dm.TempFolder + QLatin1Char('/') + downloadId + QStringLiteral(".tmp");
    places.companyFolder =
        CompanyFolder(dm, true, sentRow ? QStringLiteral("Transmise") : QStringLiteral("Primite"), taxCode);
    places.archiveFolder = places.companyFolder + QStringLiteral("/Arhive");
    QDir().mkpath(places.archiveFolder);
    places.keptArchive = places.archiveFolder + QLatin1Char('/') + downloadId + QStringLiteral(".zip");
    const QString extract = ExtractText(downloadId, taxCode);

    QString result = ResultText::kOk;
    try {
        // A kept archive is the proof of the download: the row is served from it alone.
        const QString kept = FindKeptArchive(dm, sentRow, taxCode, downloadId + QStringLiteral(".zip"));
        if (!kept.isEmpty() && ServeFromKeptArchive(dm, list, rowId, sentRow, kept, places, extract, result))
            return result;
    } catch (const std::exception& error) {
        LogArchiveError(dm, QString::fromUtf8(error.what()));
        GatherError(result, QString::fromUtf8(error.what()));
        return result;
    }

    // The reply log tells of the download while it runs; it goes when the download ends, however.
    const auto dropReplyLog = qScopeGuard([&] { QFile::remove(places.tempFile + kReplyLogSuffix); });
    const FetchedArchive fetched = FetchArchive(main, downloadId, taxCode, places.tempFile);
    result = fetched.result;
    if (!fetched.sent) {
        ShowStatus(dm, QString());
        return result;
    }
    try {
        if (!fetched.reply.authorityError.isEmpty()) {
            LogArchiveError(dm, fetched.reply.authorityError);
            GatherError(result, fetched.reply.authorityError);
        } else if (!QFileInfo(places.tempFile).isFile()) {
            // No archive came (a failed exchange, or a reply that is neither archive nor error).
            if (archiveOnly) {
                result = QStringLiteral("Raspuns fara arhiva!!!");
                LogArchiveError(dm, result);
            } else {
                LogArchiveError(dm, QStringLiteral("Descarcare esuata!!!"));
                GatherError(result, QStringLiteral("Descarcare esuata!!!"));
            }
        } else if (archiveOnly) {
            // Only the refusal report is read, from beside the kept archive, and removed again.
            ShowStatus(dm, extract);
            if (KeepAndExtract(dm, places, places.archiveFolder, result) != ArchiveEntry::Failed) {
                const QString report = places.archiveFolder + QLatin1Char('/') + places.entryName;
                if (QFileInfo(report).isFile() && sentRow)
                    AppendRefusalText(dm, list, rowId, report);
                QFile::remove(report);
            }
        } else {
            ShowStatus(dm, extract);
            // The archive is the authority's answer and is kept even without the invoice; but the
            // row gets nothing from it, and must not look as if it had.
            if (KeepAndExtract(dm, places, places.companyFolder, result) == ArchiveEntry::Missing)
                GatherError(result, MissingEntryText(dm, places.entryName));
            ShowStatus(dm, QString());
            const QString xml = places.companyFolder + QLatin1Char('/') + places.entryName;
            if (QFileInfo(xml).isFile())
                StoreRowFile(dm, list, rowId, xml, sentRow, true);
        }
    } catch (const std::exception& error) {
        LogArchiveError(dm, QString::fromUtf8(error.what()));
        GatherError(result, QString::fromUtf8(error.what()));
    }
    // The raw reply is the kept archive now, or nothing worth keeping.
    QFile::remove(places.tempFile);
    main.Ui().StepIt();
    ShowStatus(dm, QString());
    return result;
}
