// The UBL summary parser and the sent-invoice import behind it, over any bytes: nothing may crash,
// and a stored file never lacks the row that lists it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "efactura/importsent.h"
#include "quietshell.h"
#include "storage/tdm.h"

namespace {

struct Harness
{
    QTemporaryDir folder;
    QuietShell shell;
    std::unique_ptr<Tdm> dm;
    QString path = folder.filePath(QStringLiteral("in.xml"));

    Harness()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        dm = std::make_unique<Tdm>(QStringList(), shell, folder.path() + QLatin1Char('/'));
        if (!dm->IsConnected())
            __builtin_trap();
        // Every input is rolled back; nothing here needs to survive a power cut.
        dm->db.Execute(QStringLiteral("PRAGMA synchronous=OFF"));
        // The parties of the seed invoices.
        for (const qint64 cif : {12345678LL, 87654321LL, 11111111LL, 22222222LL, 123456LL})
            dm->db.Execute(QStringLiteral("insert into cifuri (cif) values (:cif)"), {{QStringLiteral("cif"), cif}});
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
    Tdm& dm = *harness.dm;
    {
        QFile file(harness.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    dm.BeginTransaction();
    const bool listed = ImportSentInvoice(dm, harness.path);
    const qint64 orphans = dm.db
                               .Scalar(QStringLiteral("select count(*) from fisiere where id not in "
                                                      "(select idfisier from facturi where idfisier is not null)"))
                               .toLongLong();
    const qint64 rows = dm.db.Scalar(QStringLiteral("select count(*) from facturi where sters=0")).toLongLong();
    if (orphans != 0 || listed != (rows == 1))
        __builtin_trap();
    dm.RollbackTransaction();
    dm.qFacturi.Refresh();
    return 0;
}
