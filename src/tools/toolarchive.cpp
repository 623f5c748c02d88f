#include "tools/toolarchive.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include "common/durablefile.h"
#include "common/ziplayout.h"

namespace {

struct ZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct Entry
{
    zip_uint64_t index = 0;
    QString name; // relative, with "/" separators
    bool folder = false;
    bool executable = false;
};

// The checks an entry must pass before anything is written: a relative name below the
// component's own folder, and only a plain file or folder.
QString RefusedEntry(zip_t* archive, zip_uint64_t index, const QString& component, Entry& entry)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw)
        return QStringLiteral("Intrare fara nume in arhiva");
    const QString name = QString::fromUtf8(raw);
    QString normalized = name;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalized.isEmpty() || normalized.startsWith(QLatin1Char('/')) ||
        (normalized.size() >= 2 && normalized.at(1) == QLatin1Char(':')))
        return QStringLiteral("Cale absoluta in arhiva: ") + name;
    const QStringList parts = normalized.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QStringLiteral(".."))
            return QStringLiteral("Cale in afara folderului in arhiva: ") + name;
    }
    // Each archive fills its own component's folder and nothing beside it.
    if (parts.size() < 2 || parts.first() != component)
        return QStringLiteral("Intrare in afara folderului ") + component + QStringLiteral(" in arhiva: ") + name;

    entry.index = index;
    entry.name = normalized;
    entry.folder = normalized.endsWith(QLatin1Char('/'));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const mode_t mode = attributes >> 16;
        const mode_t type = mode & S_IFMT;
        if (type == S_IFLNK)
            return QStringLiteral("Legatura in arhiva: ") + name;
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return QStringLiteral("Intrare speciala in arhiva: ") + name;
        entry.executable = (mode & 0111) != 0;
    }
    return {};
}

QString TooLarge(qint64 allowed)
{
    return QStringLiteral("Continutul arhivei depaseste limita admisa (%1 octeti)").arg(allowed);
}

bool IsBelow(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Folders left by an extraction that never finished (the program was killed meanwhile).
void RemoveLeftovers(const QString& toolsFolder, const QString& component)
{
    const QDir tools(toolsFolder);
    const QStringList leftovers =
        tools.entryList({QLatin1Char('.') + component + QStringLiteral(".*")}, QDir::Dirs | QDir::Hidden);
    for (const QString& name : leftovers)
        QDir(tools.filePath(name)).removeRecursively();
}

// Writes every entry below `root`, counting the bytes really unpacked against `allowed`.
QString WriteEntries(zip_t* archive, const std::vector<Entry>& entries, const QString& root, qint64 allowed)
{
    qint64 written = 0;
    for (const Entry& entry : entries) {
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + entry.name);
        if (entry.folder) {
            if (!QDir().mkpath(target))
                return QStringLiteral("Folderul nu poate fi creat: ") + entry.name;
            continue;
        }
        const QString parent = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(parent))
            return QStringLiteral("Folderul nu poate fi creat: ") + entry.name;
        if (!IsBelow(QFileInfo(parent).canonicalFilePath(), root))
            return QStringLiteral("Cale in afara folderului in arhiva: ") + entry.name;

        ZipFileHandle in(zip_fopen_index(archive, entry.index, 0));
        if (!in)
            return QString::fromUtf8(zip_strerror(archive));
        QFile::remove(target); // a name stored twice: the later entry wins
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return out.errorString() + QStringLiteral(": ") + entry.name;
        char buffer[65536];
        zip_int64_t read = 0;
        QString reason;
        while ((read = zip_fread(in.get(), buffer, sizeof buffer)) > 0) {
            // The sizes an archive states can lie; what is unpacked is what counts.
            written += read;
            if (written > allowed)
                return TooLarge(allowed);
            if (!WriteAllBytes(out, buffer, read, &reason))
                return reason + QStringLiteral(": ") + entry.name;
        }
        if (read < 0)
            return QString::fromUtf8(zip_file_strerror(in.get())) + QStringLiteral(": ") + entry.name;
        if (!CloseFile(out, &reason))
            return reason + QStringLiteral(": ") + entry.name;
        if (entry.executable)
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
    }
    return {};
}

} // namespace

QString ExtractToolArchive(const QString& zipPath, const QString& toolsFolder, const QString& component,
                           const ToolArchiveLimits& limits)
{
    // Read as the authority's archives are: the directory's word, checked against the rest of the
    // file for every entry before anything is written.
    QString layoutError;
    const std::optional<ZipLayout> layout = ZipLayout::Read(zipPath, layoutError);
    if (!layout)
        return layoutError;
    int error = 0;
    ZipHandle archive(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const QString message = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return message;
    }

    const qint64 archiveBytes = QFileInfo(zipPath).size();
    qint64 allowed = limits.maxTotalBytes;
    if (limits.maxRatio > 0 && archiveBytes <= allowed / limits.maxRatio)
        allowed = archiveBytes * limits.maxRatio;
    std::vector<Entry> entries;
    qint64 stated = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || zip_uint64_t(count) != layout->Entries().size())
        return QStringLiteral("Directorul central al arhivei este inconsecvent");
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        QString refused = RefusedEntry(archive.get(), zip_uint64_t(i), component, entry);
        if (refused.isEmpty())
            refused = layout->CheckEntry(size_t(i));
        if (!refused.isEmpty())
            return refused;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            stated += qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(allowed) + 1));
            if (stated > allowed)
                return TooLarge(allowed);
        }
        entries.push_back(entry);
    }

    const QString target = toolsFolder + QLatin1Char('/') + component;
    if (QFileInfo::exists(target))
        return QStringLiteral("Folderul exista deja: ") + component;
    if (!QDir().mkpath(toolsFolder))
        return QStringLiteral("Folderul nu poate fi creat: ") + toolsFolder;
    RemoveLeftovers(toolsFolder, component);
    // Beside the target, on the same file system, so that the final rename is one step.
    QTemporaryDir work(toolsFolder + QStringLiteral("/.") + component + QStringLiteral(".XXXXXX"));
    if (!work.isValid())
        return QStringLiteral("Folderul temporar nu poate fi creat: ") + work.errorString();
    const QString root = QFileInfo(work.path()).canonicalFilePath();
    const QString problem = WriteEntries(archive.get(), entries, root, allowed);
    if (!problem.isEmpty())
        return problem;
    const QString unpacked = root + QLatin1Char('/') + component;
    if (!QFileInfo(unpacked).isDir())
        return QStringLiteral("Arhiva nu contine folderul ") + component;
    if (!QDir().rename(unpacked, target))
        return QStringLiteral("Folderul nu poate fi mutat: ") + component;
    return {};
}
