#include "common/ziplayout.h"

#include <QFile>

namespace {

constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr quint32 kDirectorySignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kDescriptorSignature = 0x08074b50;
constexpr quint16 kZip64ExtraId = 0x0001;
constexpr quint16 kStreamedFlag = 0x0008;
constexpr quint32 kMax32 = 0xffffffffu;
constexpr quint16 kMax16 = 0xffffu;

constexpr qsizetype kEndSize = 22;
constexpr qsizetype kLocatorSize = 20;
constexpr qsizetype kZip64EndSize = 56;
constexpr qsizetype kDirectoryEntrySize = 46;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr qsizetype kMaxComment = 0xffff;

quint16 U16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 U32(const QByteArray& b, qsizetype at)
{
    return quint32(U16(b, at)) | quint32(U16(b, at + 2)) << 16;
}

quint64 U64(const QByteArray& b, qsizetype at)
{
    return quint64(U32(b, at)) | quint64(U32(b, at + 4)) << 32;
}

// Exactly `length` bytes at `offset`, or an empty array.
QByteArray ReadAt(QFile& file, quint64 offset, qsizetype length)
{
    if (!file.seek(qint64(offset)))
        return {};
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

// The data of the zip64 extra field among `extra`'s fields; nullopt when there is none.
std::optional<QByteArray> Zip64Extra(const QByteArray& extra)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = U16(extra, at);
        const qsizetype length = U16(extra, at + 2);
        if (at + 4 + length > extra.size())
            return std::nullopt;
        if (id == kZip64ExtraId)
            return extra.mid(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

QString EntryText(const QByteArray& name)
{
    return QStringLiteral("Intrarea ") + QString::fromUtf8(name) + QStringLiteral(" din arhiva");
}

} // namespace

ZipLayout::ZipLayout(ZipLayout&&) noexcept = default;
ZipLayout& ZipLayout::operator=(ZipLayout&&) noexcept = default;
ZipLayout::~ZipLayout() = default;

std::optional<ZipLayout> ZipLayout::Read(const QString& path, QString& error)
{
    ZipLayout layout;
    layout.m_file = std::make_unique<QFile>(path);
    QFile& file = *layout.m_file;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const quint64 size = quint64(file.size());
    layout.m_fileSize = size;

    // The end record: the last one whose comment ends inside the file.
    const qsizetype tailLength = qsizetype(std::min<quint64>(size, kEndSize + kMaxComment));
    const quint64 tailStart = size - quint64(tailLength);
    const QByteArray tail = ReadAt(file, tailStart, tailLength);
    qsizetype end = -1;
    for (qsizetype at = tail.size() - kEndSize; at >= 0; --at) {
        if (U32(tail, at) == kEndSignature && at + kEndSize + U16(tail, at + 20) <= tail.size()) {
            end = at;
            break;
        }
    }
    if (tail.isEmpty() || end < 0) {
        error = QStringLiteral("Arhiva nu are director central");
        return std::nullopt;
    }
    const quint64 endOffset = tailStart + quint64(end);
    quint64 entries = U16(tail, end + 10);
    quint64 directorySize = U32(tail, end + 12);
    quint64 directoryOffset = U32(tail, end + 16);
    bool oneDisk = U16(tail, end + 4) == 0 && U16(tail, end + 6) == 0;
    quint64 directoryLimit = endOffset; // where the records after the directory begin

    // Zip64: the locator just before the end record points to the zip64 end record, whose
    // values stand in for the 16- and 32-bit ones.
    const QByteArray locator =
        endOffset >= quint64(kLocatorSize) ? ReadAt(file, endOffset - kLocatorSize, kLocatorSize) : QByteArray();
    if (!locator.isEmpty() && U32(locator, 0) == kZip64LocatorSignature) {
        const quint64 zip64End = U64(locator, 8);
        const QByteArray record =
            zip64End + kZip64EndSize <= endOffset - kLocatorSize ? ReadAt(file, zip64End, kZip64EndSize) : QByteArray();
        if (record.isEmpty() || U32(record, 0) != kZip64EndSignature) {
            error = QStringLiteral("Directorul central zip64 al arhivei iese din fisier");
            return std::nullopt;
        }
        oneDisk =
            oneDisk && U32(locator, 4) == 0 && U32(locator, 16) <= 1 && U32(record, 16) == 0 && U32(record, 20) == 0;
        entries = U64(record, 32);
        directorySize = U64(record, 40);
        directoryOffset = U64(record, 48);
        directoryLimit = zip64End;
    } else if (entries == kMax16 || directorySize == kMax32 || directoryOffset == kMax32) {
        error = QStringLiteral("Directorul central zip64 al arhivei lipseste");
        return std::nullopt;
    }
    if (!oneDisk) {
        error = QStringLiteral("Arhiva se intinde pe mai multe volume");
        return std::nullopt;
    }
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset) {
        error = QStringLiteral("Directorul central al arhivei iese din fisier");
        return std::nullopt;
    }
    // Every record takes at least its fixed part.
    if (entries > directorySize / kDirectoryEntrySize) {
        error = QStringLiteral("Directorul central al arhivei este incomplet");
        return std::nullopt;
    }
    const QByteArray directory = ReadAt(file, directoryOffset, qsizetype(directorySize));
    if (directorySize > 0 && directory.isEmpty()) {
        error = QStringLiteral("Directorul central al arhivei nu poate fi citit");
        return std::nullopt;
    }

    qsizetype at = 0;
    for (quint64 i = 0; i < entries; ++i) {
        if (at + kDirectoryEntrySize > directory.size() || U32(directory, at) != kDirectorySignature) {
            error = QStringLiteral("Directorul central al arhivei este incomplet");
            return std::nullopt;
        }
        const qsizetype nameLength = U16(directory, at + 28);
        const qsizetype extraLength = U16(directory, at + 30);
        const qsizetype commentLength = U16(directory, at + 32);
        const qsizetype next = at + kDirectoryEntrySize + nameLength + extraLength + commentLength;
        if (next > directory.size()) {
            error = QStringLiteral("Directorul central al arhivei este incomplet");
            return std::nullopt;
        }
        Entry entry;
        entry.flags = U16(directory, at + 8);
        entry.method = U16(directory, at + 10);
        entry.crc = U32(directory, at + 16);
        entry.compressedSize = U32(directory, at + 20);
        entry.size = U32(directory, at + 24);
        entry.localOffset = U32(directory, at + 42);
        entry.name = directory.mid(at + kDirectoryEntrySize, nameLength);
        const quint16 disk = U16(directory, at + 34);
        if (entry.size == kMax32 || entry.compressedSize == kMax32 || entry.localOffset == kMax32 || disk == kMax16) {
            // The zip64 field holds, in this order, the values whose 32- or 16-bit field is full.
            const auto zip64 = Zip64Extra(directory.mid(at + kDirectoryEntrySize + nameLength, extraLength));
            qsizetype field = 0;
            bool complete = zip64.has_value();
            const auto take = [&](quint64& value) {
                if (!complete || field + 8 > zip64->size()) {
                    complete = false;
                    return;
                }
                value = U64(*zip64, field);
                field += 8;
            };
            if (entry.size == kMax32)
                take(entry.size);
            if (entry.compressedSize == kMax32)
                take(entry.compressedSize);
            if (entry.localOffset == kMax32)
                take(entry.localOffset);
            if (!complete) {
                error = EntryText(entry.name) + QStringLiteral(" are un camp zip64 incomplet");
                return std::nullopt;
            }
        } else if (disk != 0) {
            error = QStringLiteral("Arhiva se intinde pe mai multe volume");
            return std::nullopt;
        }
        layout.m_entries.push_back(entry);
        at = next;
    }
    layout.m_directoryStart = directoryOffset;
    return layout;
}

QString ZipLayout::CheckEntry(size_t index) const
{
    if (index >= m_entries.size())
        return QStringLiteral("Intrare inexistenta in arhiva");
    const Entry& entry = m_entries[index];
    QFile& file = *m_file;
    const QString name = EntryText(entry.name);
    const QByteArray header = entry.localOffset + kLocalHeaderSize <= m_directoryStart
                                  ? ReadAt(file, entry.localOffset, kLocalHeaderSize)
                                  : QByteArray();
    if (header.isEmpty() || U32(header, 0) != kLocalHeaderSignature)
        return name + QStringLiteral(": antetul local lipseste");
    const quint16 flags = U16(header, 6);
    const quint16 method = U16(header, 8);
    quint32 crc = U32(header, 14);
    quint64 compressedSize = U32(header, 18);
    quint64 size = U32(header, 22);
    const qsizetype nameLength = U16(header, 26);
    const qsizetype extraLength = U16(header, 28);
    const quint64 dataStart = entry.localOffset + kLocalHeaderSize + quint64(nameLength) + quint64(extraLength);
    if (dataStart > m_directoryStart || entry.compressedSize > m_directoryStart - dataStart)
        return name + QStringLiteral(": datele ies din arhiva");
    const QByteArray names = ReadAt(file, entry.localOffset + kLocalHeaderSize, nameLength + extraLength);
    if (names.size() != nameLength + extraLength)
        return name + QStringLiteral(": antetul local nu poate fi citit");
    if (names.left(nameLength) != entry.name)
        return name + QStringLiteral(": numele din antetul local difera");
    if (method != entry.method)
        return name + QStringLiteral(": metoda de compresie din antetul local difera");
    if (size == kMax32 || compressedSize == kMax32) {
        // A local zip64 field holds both sizes, the uncompressed one first.
        const auto zip64 = Zip64Extra(names.mid(nameLength));
        if (!zip64 || zip64->size() < 16)
            return name + QStringLiteral(": campul zip64 din antetul local este incomplet");
        if (size == kMax32)
            size = U64(*zip64, 0);
        if (compressedSize == kMax32)
            compressedSize = U64(*zip64, 8);
    }
    // Stated twice, the values must agree; a streamed entry may leave them at zero here.
    const bool streamed = (flags & kStreamedFlag) != 0;
    const auto agrees = [streamed](quint64 local, quint64 central) {
        return local == central || (streamed && local == 0);
    };
    if (!agrees(crc, entry.crc) || !agrees(compressedSize, entry.compressedSize) || !agrees(size, entry.size))
        return name + QStringLiteral(": antetul local difera de directorul central");
    if (!streamed)
        return {};

    // The data descriptor right after the data: signature optional, sizes of 4 or 8 bytes.
    const quint64 descriptorStart = dataStart + entry.compressedSize;
    const qsizetype available = qsizetype(std::min<quint64>(24, m_directoryStart - descriptorStart));
    const QByteArray descriptor = ReadAt(file, descriptorStart, available);
    for (const bool signature : {true, false}) {
        for (const int width : {4, 8}) {
            const qsizetype at = signature ? 4 : 0;
            if (at + 4 + 2 * width > descriptor.size())
                continue;
            if (signature && U32(descriptor, 0) != kDescriptorSignature)
                continue;
            crc = U32(descriptor, at);
            compressedSize = width == 4 ? U32(descriptor, at + 4) : U64(descriptor, at + 4);
            size = width == 4 ? U32(descriptor, at + 8) : U64(descriptor, at + 12);
            if (crc == entry.crc && compressedSize == entry.compressedSize && size == entry.size)
                return {};
        }
    }
    return name + QStringLiteral(": descriptorul de date difera de directorul central");
}
