/*
 * Writes ZIP archives by hand. For each entry, it appends a local header, raw deflate data and a
 * data descriptor to out, while building the matching central directory record in a second buffer.
 * After the loop it appends the directory and the end records. Each offset is taken from out's
 * size at the moment that part begins, so the order of the appends is what keeps the offsets
 * right. The options change only stated values (sizes, CRCs, directory offset, directory length),
 * never the compressed bytes.
 */
#include "emulator/streamedzip.h"

#include <QtGlobal>

namespace {

quint32 Crc32(const QByteArray& bytes)
{
    // Standard CRC-32 with the reflected polynomial 0xedb88320. (0u - (crc & 1u)) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is XORed in without a branch.
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Raw deflate: qCompress gives a 4-byte length, the 2-byte zlib header, the stream and a 4-byte
// Adler-32.
QByteArray Deflate(const QByteArray& bytes)
{
    // For example, a 30-byte qCompress result keeps bytes 6 to 25, the 20-byte deflate stream.
    const QByteArray zlib = qCompress(bytes, 9);
    return zlib.mid(6, zlib.size() - 10);
}

void Put16(QByteArray& out, quint64 value)
{
    // Fields are little-endian, low byte first; Put32 and Put64 build on this.
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}
void Put32(QByteArray& out, quint64 value)
{
    Put16(out, value & 0xffff);
    Put16(out, (value >> 16) & 0xffff);
}
void Put64(QByteArray& out, quint64 value)
{
    Put32(out, value & 0xffffffffu);
    Put32(out, value >> 32);
}

constexpr quint32 kFull32 = 0xffffffffu;
constexpr quint16 kDosTime = 0x6000; // 12:00:00
constexpr quint16 kDosDate = 0x5b81; // 2025-12-01

} // namespace

QByteArray StreamedZip(const QList<QPair<QString, QByteArray>>& entries, const StreamedZipOptions& options)
{
    QByteArray out;
    QByteArray directory;
    // 45 is the version needed for zip64 and 20 for deflate; the same value fills "made by" and
    // "needed".
    const quint16 version = options.zip64 ? 45 : 20;
    for (const auto& [nameText, bytes] : entries) {
        const QByteArray name = nameText.toUtf8();
        const QByteArray data = Deflate(bytes);
        const quint32 crc = Crc32(bytes) ^ options.crcXor;
        // Negative deltas are added in signed arithmetic and wrap when converted; a 5-byte entry
        // with sizeDelta -10 states 2^64-5, and Put32 then writes its low 32 bits, 0xfffffffb.
        const quint64 size = quint64(qint64(bytes.size()) + options.sizeDelta);
        const quint64 localSize = quint64(qint64(size) + options.localSizeDelta);
        const quint64 offset = quint64(out.size());

        Put32(out, 0x04034b50);
        Put16(out, version);
        // General-purpose bit 3 (0x0008) marks CRC and sizes as following in a data descriptor; 8
        // is deflate.
        Put16(out, 0x0008);
        Put16(out, 8);
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, 0); // CRC: in the descriptor
        if (options.zip64) {
            // Both 32-bit sizes are 0xffffffff so readers look in the zip64 extra field.
            Put32(out, kFull32);
            Put32(out, kFull32);
        } else {
            Put32(out, 0); // compressed size: in the descriptor
            Put32(out, localSize);
        }
        Put16(out, name.size());
        // Extra length 20 is a 4-byte extra header plus two 8-byte sizes.
        Put16(out, options.zip64 ? 20 : 0);
        out.append(name);
        if (options.zip64) {
            Put16(out, 0x0001);
            Put16(out, 16);
            // The uncompressed size (with localSizeDelta) then a zero compressed size, matching
            // the non-zip64 header's layout.
            Put64(out, localSize);
            Put64(out, 0);
        }
        out.append(data);
        Put32(out, 0x08074b50);
        // The descriptor CRC alone carries descriptorCrcXor; the directory below writes plain crc.
        Put32(out, crc ^ options.descriptorCrcXor);
        if (options.zip64) {
            Put64(out, quint64(data.size()));
            Put64(out, size);
        } else {
            Put32(out, quint64(data.size()));
            Put32(out, size);
        }

        Put32(directory, 0x02014b50);
        // High byte 3 marks Unix as the host system, so the external attributes hold a Unix mode.
        Put16(directory, 0x0300 | version); // made on Unix
        Put16(directory, version);
        Put16(directory, 0x0008);
        Put16(directory, 8);
        Put16(directory, kDosTime);
        Put16(directory, kDosDate);
        Put32(directory, crc);
        Put32(directory, options.zip64 ? kFull32 : quint64(data.size()));
        Put32(directory, options.zip64 ? kFull32 : size);
        Put16(directory, name.size());
        // 28 is a 4-byte extra header plus three 8-byte values: uncompressed size, compressed size
        // and offset.
        Put16(directory, options.zip64 ? 28 : 0);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        // Unix mode 0100644 (regular file, rw-r--r--) in the upper 16 bits.
        Put32(directory, quint32(0100644) << 16);
        Put32(directory, options.zip64 ? kFull32 : offset);
        directory.append(name);
        if (options.zip64) {
            Put16(directory, 0x0001);
            Put16(directory, 24);
            Put64(directory, size);
            Put64(directory, quint64(data.size()));
            Put64(directory, offset);
        }
    }

    // Taken before the directory is appended, so it is the directory's true start plus
    // directoryOffsetDelta.
    const quint64 directoryOffset = quint64(qint64(out.size()) + options.directoryOffsetDelta);
    const quint64 directorySize = quint64(directory.size());
    // directorySize still counts the whole directory, so a cut leaves the end records stating more
    // bytes than follow.
    out.append(directory.left(directory.size() - options.cutDirectoryBytes));
    if (options.zip64) {
        const quint64 zip64End = quint64(out.size());
        Put32(out, 0x06064b50);
        // 44 is the size of the fixed zip64 end record fields after this one.
        Put64(out, 44);
        Put16(out, 0x0300 | version);
        Put16(out, version);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, quint64(entries.size()));
        Put64(out, quint64(entries.size()));
        Put64(out, directorySize);
        Put64(out, directoryOffset);
        // The zip64 locator points at the zip64 end record's offset and states one disk.
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, zip64End);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // 0xffff and 0xffffffff defer counts, size and offset to the zip64 end record.
    Put16(out, options.zip64 ? 0xffff : quint64(entries.size()));
    Put16(out, options.zip64 ? 0xffff : quint64(entries.size()));
    Put32(out, options.zip64 ? kFull32 : directorySize);
    Put32(out, options.zip64 ? kFull32 : directoryOffset);
    Put16(out, 0);
    return out;
}
