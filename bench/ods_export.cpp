// The spreadsheet export of an invoice list.
//   bench_ods_export rows DIR N       N generated rows of the nineteen list columns, made on the fly:
//                                      the writer's own time and memory
//   bench_ods_export make DIR N       builds DIR/app_db with N sent invoices (once)
//   bench_ods_export list DIR         the sent list's export as the "ODS" button runs it
// Each run prints the export time, the peak resident memory before the export (data module and
// list loaded) and after it.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "common/shell.h"
#include "documents/listexports.h"
#include "documents/ods.h"
#include "documents/sheet.h"
#include "quietshell.h"
#include "storage/tdm.h"

namespace {

// Rows like the sent list's, made one at a time.
class GeneratedRows : public SheetRows
{
public:
    explicit GeneratedRows(qint64 count) : m_count(count)
    {
        // Dates, numbers, indexes and the partner are texts; tax codes and amounts are numbers.
        const QStringList names = OdsExportFields();
        for (int i = 0; i < names.size(); ++i) {
            const bool text = i <= 1 || (i >= 4 && i <= 8);
            m_fields.push_back({names[i], {}, text ? FieldKind::Text : FieldKind::Float});
        }
    }
    const std::vector<SheetField>& Fields() const override { return m_fields; }
    qint64 RowCount() const override { return m_count; }
    bool NextRow() override { return ++m_row < m_count; }
    QVariant Value(int field) const override
    {
        const qint64 i = m_row;
        switch (field) {
        case 0:
            return QStringLiteral("2024-%1-%2")
                .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        case 1:
            return QStringLiteral("FCT%1").arg(i);
        case 2:
            return 12345678;
        case 3:
            return 87654321;
        case 4:
        case 5:
            return QStringLiteral("2024-01-01 10:00:00");
        case 6:
            return QString::number(4000000000LL + i);
        case 7:
            return QString::number(3000000000LL + i);
        case 8:
            return QStringLiteral("Client %1 SRL").arg(i % 997);
        case 9:
            return 119.6;
        case 10:
        case 13:
            return 100.5;
        case 11:
        case 14:
            return 19.1;
        default:
            return 0.0;
        }
    }

private:
    std::vector<SheetField> m_fields;
    qint64 m_count;
    qint64 m_row = -1;
};

void Report(const char* what, qint64 ms, long before, const QString& target)
{
    std::printf("%s: %lld ms, peak RSS before the export %ld kB, after %ld kB, file %lld bytes\n", what,
                static_cast<long long>(ms), before, PeakRssKb(), static_cast<long long>(QFileInfo(target).size()));
}

int Rows(const QString& dir, qint64 count)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QString target = QDir(dir).filePath(QStringLiteral("generat.ods"));
    QFile::remove(target);
    GeneratedRows rows(count);
    const long before = PeakRssKb();
    QElapsedTimer timer;
    timer.start();
    const bool ok = ExportRowsToOds(dm, target, &rows, OdsExportTitles(InvoiceListKind::Sent), nullptr);
    Report("generated rows", timer.elapsed(), before, target);
    return ok ? 0 : 1;
}

int Make(const QString& dir, int invoices)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    if (dm.db.Scalar("select count(*) from facturi").toInt() >= invoices)
        return 0;
    dm.db.Execute("PRAGMA synchronous=0");
    Transaction tx(dm.db);
    for (int i = 1; i <= invoices; ++i)
        dm.db.Execute(
            "insert into facturi (id,tip,cif,cifcl,data_f,numar_f,idincarcare,id_anaf,adaugat,incarcat,status,"
            "cod,partener,total0,vftva19,vtva19,moneda,sters) values (:id,0,12345678,87654321,:d,:n,:u,:a,"
            "'2024-01-01 10:00:00','2024-01-01 10:05:00',3,'380',:p,0,100.5,19.1,'RON',0)",
            {{"id", i},
             {"d", QStringLiteral("2024-%1-%2")
                       .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                       .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))},
             {"n", QStringLiteral("FCT%1").arg(i)},
             {"u", QString::number(4000000000LL + i)},
             {"a", QString::number(3000000000LL + i)},
             {"p", QStringLiteral("Client %1 SRL").arg(i % 997)}});
    tx.Commit();
    return 0;
}

int List(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QString target = QDir(dir).filePath(QStringLiteral("lista.ods"));
    QFile::remove(target);
    shell.BeginBusy(1);
    const long before = PeakRssKb();
    QElapsedTimer timer;
    timer.start();
    const bool ok = ExportDatasetToOds(dm, target, &dm.qFacturi, OdsExportFields(),
                                       OdsExportTitles(InvoiceListKind::Sent), nullptr);
    Report("sent list", timer.elapsed(), before, target);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("rows"))
        return Rows(args[2], args[3].toLongLong());
    if (args.size() >= 3 && args[1] == QLatin1String("make"))
        return Make(args[2], args.size() > 3 ? args[3].toInt() : 100000);
    if (args.size() >= 3 && args[1] == QLatin1String("list"))
        return List(args[2]);
    std::fprintf(stderr, "usage: bench_ods_export rows DIR N | make DIR [N] | list DIR\n");
    return 2;
}
