// The report template reader and the engine over any bytes: a template is read, bound to a small
// list and laid out into pages. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "documents/report/reportengine.h"
#include "quietshell.h"
#include "storage/tdm.h"

namespace {

struct Harness
{
    QTemporaryDir folder;
    QuietShell shell;
    std::unique_ptr<Tdm> dm;
    QString path = folder.filePath(QStringLiteral("Raport.fr3"));

    Harness()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        dm = std::make_unique<Tdm>(QStringList(), shell, folder.path() + QLatin1Char('/'));
        if (!dm->IsConnected())
            __builtin_trap();
        // A few rows with what the list templates read: numbers, dates, texts with diacritics.
        dm->db.Execute(QStringLiteral(
            "insert into facturi (id,tip,cif,cifcl,data_f,numar_f,moneda,partener,total0,vftva19,vtva19,cod,status,"
            "sters,adaugat) values (1,0,12345678,40123456,'2024-03-15','EXD 1001','RON','Alfa Construcții SRL',0,"
            "1234567890.12,234567890.12,'380',3,0,'2024-03-15 10:00:00'),(2,0,12345678,40123457,'2024-03-16',"
            "'EXD 1002','EUR','Beta SA',100,10,1.9,'381',7,0,'2024-03-16 10:00:00'),(3,0,12345678,40123458,NULL,"
            "'EXD 1003','RON','Gama',0,-5,-0.95,'380',4,0,'2024-03-17 10:00:00')"));
        dm->qFacturi.Refresh();
    }
};

// Stops a layout that runs long: every input must finish well within the fuzzer's time limit.
class Budget final : public ReportMonitor
{
public:
    bool Continue(int rowsDone, int pagesDone) override { return rowsDone < 100000 && pagesDone < 2000; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    {
        QFile file(harness.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    ReportEngine rp;
    if (!rp.LoadFromFile(harness.path))
        return 0;
    rp.ClearReportDatasets();
    ReportBridge* dqry = rp.Bridge(QStringLiteral("dqry"));
    if (!dqry)
        __builtin_trap();
    dqry->tag = 1;
    dqry->source = &harness.dm->qFacturi;
    rp.AddReportDataset(0);
    rp.SetVariable(QStringLiteral("program"), ReportValue::Of(QStringLiteral("ZazeraRivizad v1.0")));
    rp.AddFunction(QStringLiteral("function MYROUND(roundValue : Double; iRound: integer): Double"),
                   QStringLiteral("Functiile mele"), QString());
    Budget budget;
    const PreparedReport report = rp.Prepare(&budget);
    (void)report.PageCount();
    return 0;
}
