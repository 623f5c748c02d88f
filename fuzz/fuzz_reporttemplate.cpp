// The report template reader and the engine over any bytes: a template is read, bound to a small
// list and laid out into pages as the preview does it (the first page, then the rest built in
// steps), and the texts of the first page placed as the painter places them.
// Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "documents/report/reportengine.h"
#include "documents/report/reporttext.h"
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

// fontconfig (a library we do not build) keeps the patterns Qt's font lookups made until the
// process ends, unreachable from anything the leak check sees: a few dozen, however many runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Texts are measured with real fonts, which need a GUI application (no screen). It lives to the
    // end of the process, so the font caches it keeps are still its own when leaks are looked for.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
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
    // As the preview does it: the first page built and laid out, then the rest built a row at a
    // time (every place the build can pause), and the last page laid out.
    Budget budget;
    PreparedReport report = rp.Prepare(&budget, 1);
    if (report.PagesSoFar() == 0 || !report.LayOut(0, &budget))
        return 0;
    for (const PageItem& item : report.Page(0)->items)
        if (item.kind == PageItem::Kind::Text) {
            const ItemStyle& style = report.styles[size_t(item.style)];
            (void)PlaceText(TextMeasure(style.font), item.text, style, item.rect);
        }
    while (!report.BuildMore(1, &budget)) {
    }
    if (report.PageCount() > 1)
        (void)report.LayOut(report.PageCount() - 1, &budget);
    return 0;
}
