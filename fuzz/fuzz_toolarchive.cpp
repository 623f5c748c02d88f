// The tool-archive extractor over any bytes: nothing may crash, nothing may land outside the
// component's folder, and a refused archive leaves nothing at all.
#include <cstddef>
#include <cstdint>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tools/toolarchive.h"

namespace {

const QString kComponent = QStringLiteral("06062024");
constexpr qint64 kLimit = 8 << 20;

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString zip = folder.filePath(QStringLiteral("a.zip"));
    const QString tools = folder.filePath(QStringLiteral("duk"));
    {
        QFile file(zip);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    const bool unpacked = ExtractToolArchive(zip, tools, kComponent, {kLimit, 100}).isEmpty();
    const QStringList besideTools = Entries(folder.path());
    if (besideTools != QStringList({QStringLiteral("a.zip"), QStringLiteral("duk")}) &&
        besideTools != QStringList({QStringLiteral("a.zip")}))
        __builtin_trap();
    if (Entries(tools) != (unpacked ? QStringList({kComponent}) : QStringList()))
        __builtin_trap();
    qint64 total = 0;
    QDirIterator it(tools, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.nextFileInfo());
        if (info.isSymLink() || !(info.isFile() || info.isDir()))
            __builtin_trap();
        total += info.isFile() ? info.size() : 0;
    }
    if (total > kLimit)
        __builtin_trap();
    QDir(tools).removeRecursively();
    return 0;
}
