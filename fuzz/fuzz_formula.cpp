// The cash-register formula language over any text: checked, computed with variables, and run
// through the template text evaluation (field markers over real lists, variables, escape words).
// Nothing may crash, hang or grow without bound; a refused text fails with FormulaError only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "cashregister/direzid.h"
#include "cashregister/formula.h"
#include "storage/database.h"
#include "storage/dataset.h"

namespace {

struct Harness
{
    QTemporaryDir folder;
    Database db;
    QObject dataModule;
    std::unique_ptr<Dataset> qPoz;
    std::unique_ptr<Dataset> qFirma;

    Harness()
    {
        db.Open(folder.filePath(QStringLiteral("shop.db")));
        db.ExecuteScript(QStringLiteral("create table poz (id integer primary key, den text, pret real, cant integer);"
                                        "create table firma (id integer primary key, nume text, cui text);"
                                        "insert into poz (den, pret, cant) values ('Pâine', 2.5, 2), "
                                        "('Lapte ''bio''', 6.99, 1), ('1+2', 3, 4);"
                                        "insert into firma (nume, cui) values ('Magazin Ană', 'RO123');"));
        qPoz = Make("qPoz", "select den, pret, cant from poz order by id");
        qFirma = Make("qFirma", "select nume, cui from firma order by id");
    }

    std::unique_ptr<Dataset> Make(const char* name, const char* sql)
    {
        DatasetDefinition definition;
        definition.selectSql = QString::fromUtf8(sql);
        auto dataset = std::make_unique<Dataset>(db, definition, &dataModule);
        dataset->setObjectName(QString::fromUtf8(name));
        dataset->Open();
        return dataset;
    }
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
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    FormulaEvaluator formula;
    const bool valid = formula.Test(text);
    try {
        (void)formula.ComputeStr(text, {TCalcItem::Number(12.5), TCalcItem::Text(QStringLiteral("Ion"))},
                                 {QStringLiteral("total"), QStringLiteral("nume")});
        // What computes was well formed.
        if (!valid)
            __builtin_trap();
        (void)formula.GetVar(QStringLiteral("total"));
    } catch (const FormulaError&) {
    }

    // Two texts in one run, so that variables carry over.
    TDirezid direzid;
    direzid.DataSets = {harness.qPoz.get(), harness.qFirma.get()};
    direzid.OnShowMessageX = [](const QString&) {};
    harness.qPoz->First();
    for (int pass = 0; pass < 2; ++pass) {
        try {
            (void)direzid.EvaluateText(text);
        } catch (const std::exception&) {
            // A field a list lacks, or a formula that fails while computed: reported by the run.
        }
    }
    return 0;
}
