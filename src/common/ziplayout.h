#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

class QFile;

// The structure of a ZIP archive as its central directory states it, and the check that the rest
// of the file says the same about an entry. The ZIP reader (libzip) takes sizes and CRCs from the
// central directory alone and checks the CRC of what it unpacks; this check adds what it leaves
// out: the entry's local header and data descriptor must agree with the directory, and its data
// must lie inside the file, before the directory.
//
// Streamed entries (general-purpose bit 3) are read as their writers leave them: CRC and sizes in
// the local header may be zero, each one or all (the authority writes the uncompressed size and
// leaves the other two at zero), and the real values follow the data in a data descriptor, with or
// without its signature, with 32- or 64-bit sizes. Zip64 records and extra fields are read where
// they appear. A value that is stated twice and differs is an inconsistent archive.
class ZipLayout
{
public:
    struct Entry
    {
        QByteArray name; // as stored
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 localOffset = 0;
    };

    ZipLayout(ZipLayout&&) noexcept;
    ZipLayout& operator=(ZipLayout&&) noexcept;
    ~ZipLayout();

    // Reads the central directory of `path`; nullopt with the reason in `error` when there is
    // none, when it lies outside the file or is cut short, or when it spans several disks.
    static std::optional<ZipLayout> Read(const QString& path, QString& error);

    // In the directory's order, which is the reader's numbering of the entries.
    const std::vector<Entry>& Entries() const { return m_entries; }

    // "" when the local header and data descriptor of entry `index` agree with the directory;
    // else the reason.
    QString CheckEntry(size_t index) const;

private:
    ZipLayout() = default;

    std::unique_ptr<QFile> m_file;
    quint64 m_fileSize = 0;
    quint64 m_directoryStart = 0;
    std::vector<Entry> m_entries;
};
