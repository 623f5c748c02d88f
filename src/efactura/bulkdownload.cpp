#include "efactura/bulkdownload.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include "anaf/authoritycall.h"
#include "anaf/authoritysession.h"
#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "common/clock.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/archive.h"
#include "efactura/invoicerows.h"
#include "storage/companies.h"
#include "storage/companyfolders.h"
#include "storage/database.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// The pause after each download, so that the requests of a long list come spaced.
constexpr int kPauseAfterDownloadMs = 15;

QString Text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

QString KindFolder(bool sent)
{
    return sent ? QStringLiteral("Transmise") : QStringLiteral("Primite");
}

// A download never stops the walk: what it raises counts as an empty result.
QString Download(MainContext& main, Dataset& list, const QString& company, bool archiveOnly)
{
    try {
        return DownloadInvoiceArchive(main, list.AsString(QStringLiteral("id_anaf")),
                                      list.AsString(QStringLiteral("idincarcare")), company, list, archiveOnly);
    } catch (...) {
        return QString();
    }
}

void PauseAfterDownload()
{
    QThread::msleep(kPauseAfterDownloadMs);
}

// A row whose kept archive vanished goes back to where its archive is downloaded again. Its stored
// file stays listed: the authority keeps its messages for about 60 days only, so the file may be
// the last copy of the invoice, and a fetched archive only completes what is kept.
void StepBack(Tdm& dm, qint64 id, int status)
{
    dm.db.Execute(QStringLiteral("update facturi set status=:status where id=:id"),
                  {{QStringLiteral("status"), status}, {QStringLiteral("id"), id}});
}

// The clean-up of rows recorded as kept (sent 7 and 13, received 3 and 6) whose archive is gone,
// in one transaction. True when a row changed.
bool CleanUpVanishedArchives(MainContext& main, BatchPass& pass, bool sent)
{
    Tdm& dm = main.Dm();
    Transaction transaction(dm.db);
    const auto rows = dm.db.Select(
        sent ? QStringLiteral("select id,id_anaf,status,cif as company from facturi where sters=0 and tip=0 "
                              "and (status=7 or status=13)")
             : QStringLiteral("select id,id_anaf,status,cifcl as company from facturi where sters=0 and tip=1 "
                              "and (status=3 or status=6)"));
    pass.Restart(int(rows.size()));
    bool changed = false;
    // Looked for in every folder of the company: one renamed since keeps its archives under its
    // earlier name, and its stored files must not go for that. The folders once per company.
    QHash<QString, QStringList> foldersOf;
    for (const SqlRow& row : rows) {
        if (pass.ShouldStop())
            break;
        const QString company = Text(row.Value(QStringLiteral("company")));
        if (!foldersOf.contains(company))
            foldersOf.insert(company, ArchiveCompanyFolders(dm, sent, company));
        if (!KeptArchiveIn(foldersOf.value(company), Text(row.Value(QStringLiteral("id_anaf"))))) {
            int status = InvoiceStatus::Listed;
            if (sent)
                status = row.Value(QStringLiteral("status")).toInt() == InvoiceStatus::ArchiveKept
                             ? InvoiceStatus::Processed
                             : InvoiceStatus::OtherProgram;
            StepBack(dm, row.Value(QStringLiteral("id")).toLongLong(), status);
            changed = true;
        }
        main.Ui().StepIt();
    }
    transaction.Commit();
    return changed;
}

// The upload day of a row ("incarcat" starts with yyyy-MM-dd); invalid when it has none.
QDate UploadDay(const QVariant& incarcat)
{
    return QDate::fromString(Text(incarcat).left(10), QStringLiteral("yyyy-MM-dd"));
}

void DownloadRow(MainContext& main, Dataset& list, bool sent)
{
    Tdm& dm = main.Dm();
    const qint64 id = CurrentRowId(list);
    const QString company = list.AsString(sent ? QStringLiteral("cif") : QStringLiteral("cifcl"));
    const QString downloadId = list.AsString(QStringLiteral("id_anaf"));
    if (list.AsInt(QStringLiteral("idfisier")) != 0) {
        if (sent) {
            const qint64 status = list.AsInt(QStringLiteral("status"));
            // 12 with a stored file: a row of another program whose kept archive vanished.
            if (status != InvoiceStatus::Processed && status != InvoiceStatus::Error &&
                status != InvoiceStatus::OtherProgram)
                return;
            const QString result = Download(main, list, company, true);
            // Kept means on disk: a call that answered "ok" without an archive (a token without a
            // certificate) must not mark the row.
            const QString now = InvoiceField(dm, id, QStringLiteral("status"));
            if (result == ResultText::kOk && (now == QLatin1String("3") || now == QLatin1String("12")) &&
                KeptArchiveExists(dm, true, company, downloadId))
                WriteInvoiceRow(dm, list, id,
                                {{QStringLiteral("status"), now == QLatin1String("3") ? InvoiceStatus::ArchiveKept
                                                                                      : InvoiceStatus::FromArchive}});
            PauseAfterDownload();
        } else {
            const QString folder = CompanyFolder(dm, true, KindFolder(false), company);
            QDir().mkpath(folder + QStringLiteral("/Arhive"));
            if (!IsAuthorityId(downloadId) ||
                FindKeptArchive(dm, false, company, downloadId + QStringLiteral(".zip")).isEmpty()) {
                Download(main, list, company, true);
                PauseAfterDownload();
            }
            if (InvoiceField(dm, id, QStringLiteral("status")).toInt() < InvoiceStatus::Processed)
                WriteInvoiceRow(dm, list, id, {{QStringLiteral("status"), InvoiceStatus::Processed}});
        }
        return;
    }
    const QString result = Download(main, list, company, false);
    QVariantMap values;
    if (!InvoiceField(dm, id, QStringLiteral("idfisier")).isEmpty())
        values.insert(QStringLiteral("status"), sent ? InvoiceStatus::FromArchive : InvoiceStatus::Processed);
    if (result != ResultText::kOk)
        values.insert(QStringLiteral("stare"), result);
    WriteInvoiceRow(dm, list, id, values);
    PauseAfterDownload();
}

} // namespace

QDate DownloadWindowStart(const QDate& today)
{
    return today.addDays(-60);
}

bool KeptArchiveExists(Tdm& dm, bool sent, const QString& taxCode, const QString& downloadId)
{
    return KeptArchiveIn(ArchiveCompanyFolders(dm, sent, taxCode), downloadId);
}

bool KeptArchiveIn(const QStringList& companyFolders, const QString& downloadId)
{
    // Only an id of digits can name a kept archive.
    if (!IsAuthorityId(downloadId))
        return false;
    return !FindKeptArchiveIn(companyFolders, downloadId + QStringLiteral(".zip")).isEmpty() ||
           !FindKeptArchiveIn(companyFolders, QStringLiteral("descarcare_") + downloadId + QStringLiteral(".zip"))
                .isEmpty();
}

void DownloadAllArchives(MainContext& main, Dataset& list)
{
    Tdm& dm = main.Dm();
    if (main.Busy())
        return;
    const bool sent = &list != &dm.qFactPrimite;
    WriteLog(dm, LogCategory::Command, QStringLiteral("Descarca toate"));
    BatchPass pass(main, 1);
    if (!pass.Started())
        return;
    if (!list.IsOpen())
        list.Open();

    // Received rows listed without a date or number get their summary from the stored XML.
    if (!sent) {
        ListWalk repair;
        repair.endOnFirstRow = true;
        repair.cadence.stepEachRow = false;
        repair.select = [](const Dataset& rows, int row) {
            return rows.Value(row, QStringLiteral("data_f")).isNull() ||
                   rows.Value(row, QStringLiteral("numar_f")).isNull();
        };
        pass.WalkList(list, repair, [&](Dataset& rows) {
            try {
                RepairReceivedSummary(dm, rows, CurrentRowId(rows));
            } catch (...) {
                // The row stays as it was.
            }
        });
    }

    {
        // The rows stepped back are read again, not the whole list.
        ChangedRows steppedBack(dm.db, QStringLiteral("facturi"));
        if (CleanUpVanishedArchives(main, pass, sent))
            list.RefreshRecords(steppedBack.Ids());
    }
    pass.Restart(list.RecordCount());

    const qint64 pending =
        dm.db
            .Scalar(sent ? QStringLiteral(
                               "select count(id) from facturi where sters=0 and tip=0 and "
                               "(length(trim(idfisier))=0 or idfisier is null or status=3 or status=4 or status=12)")
                         : QStringLiteral("select count(id) from facturi where sters=0 and tip=1 and "
                                          "(length(trim(idfisier))=0 or idfisier is null or status=0)"))
            .toLongLong();
    if (pending == 0) {
        ShowStatus(dm, QString());
        return;
    }

    // The rows of the last 60 days that still need work, among those the list's own filter shows.
    const QDate from = DownloadWindowStart(Clock::Today());
    ListWalk walk;
    walk.keepListFilter = true;
    walk.endOnFirstRow = true;
    walk.select = [&](const Dataset& rows, int row) {
        const QDate day = UploadDay(rows.Value(row, QStringLiteral("incarcat")));
        const bool recent = day.isValid() && day >= from;
        if (!sent)
            return recent;
        const qint64 status = rows.Value(row, QStringLiteral("status")).toLongLong();
        const bool needed = rows.Value(row, QStringLiteral("idfisier")).isNull() ||
                            status == InvoiceStatus::Processed || status == InvoiceStatus::Error ||
                            status == InvoiceStatus::OtherProgram;
        return needed && (recent || rows.Value(row, QStringLiteral("data_f")).isNull());
    };
    pass.WalkList(list, walk, [&](Dataset& rows) { DownloadRow(main, rows, sent); });
    ShowStatus(dm, QString());
}

void DownloadAllCommand(MainContext& main, Dataset& list)
{
    if (main.Busy())
        return;
    const UserCommandMark command(main.Authority());
    // Invoices come only for companies: without one the user is told where companies are set.
    if (!HasCompanies(main.Dm())) {
        ShowMessageLogged(main.Dm(), kNoCompaniesText);
        return;
    }
    ChangedRows written(main.Dm().db, QStringLiteral("facturi"));
    DownloadAllArchives(main, list);
    // Afterwards, also when another step ended it early: every row the download wrote is read
    // again (the list itself is not).
    list.RefreshRecords(written.Ids());
    // The rows keep their own results; a refused token, which stopped them all, is said once.
    const QString refusal = CommandTokenRefusal(main);
    if (!refusal.isEmpty())
        ShowMessageLogged(main.Dm(), refusal);
}
