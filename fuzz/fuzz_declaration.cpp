// The e-Transport declaration reader over any bytes, for each of the four lists: nothing may
// crash, and what it accepts has a kind of the four.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "etransport/declarationparser.h"
#include "quietshell.h"
#include "storage/tdm.h"

namespace {

struct Harness
{
    QTemporaryDir folder;
    QuietShell shell;
    std::unique_ptr<Tdm> dm;
    QString path = folder.filePath(QStringLiteral("aviz.xml"));

    Harness()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        dm = std::make_unique<Tdm>(QStringList(), shell, folder.path() + QLatin1Char('/'));
        if (!dm->IsConnected())
            __builtin_trap();
        // Every failed read is logged; nothing here needs to survive a power cut.
        dm->db.Execute(QStringLiteral("PRAGMA synchronous=OFF"));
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
    const Dataset* lists[] = {&dm.qAvize, &dm.qAvizeCorectii, &dm.qAvizeStergeri, &dm.qAvizeMod};
    dm.BeginTransaction();
    for (const Dataset* list : lists) {
        const _ret_fact r = ParseTransportXml(dm, harness.path, *list);
        if (r.ok && (r.tip < 0 || r.tip > 3))
            __builtin_trap();
    }
    dm.RollbackTransaction();
    return 0;
}
