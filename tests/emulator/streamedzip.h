#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// ZIP archives written byte by byte in the layout of the authority's own archives, which libzip
// never writes: every entry deflated and streamed (general-purpose bit 3), its local header holding
// the uncompressed size while CRC and compressed size are zero, the real values in a data
// descriptor (with its signature) after the data. The options add zip64 records and the damage a
// reader must refuse.
struct StreamedZipOptions
{
    // Zip64 everywhere: the local header's sizes in a zip64 extra field (compressed size 0 there),
    // 64-bit sizes in the descriptor, the directory's values in zip64 extra fields and the zip64
    // end records.
    bool zip64 = false;
    // The local header states an uncompressed size off by this much (a lying local header).
    qint64 localSizeDelta = 0;
    // Every stated uncompressed size (local header, descriptor, directory) is off by this much,
    // all of them agreeing: an archive that understates what its entries unpack to.
    qint64 sizeDelta = 0;
    // Every stated CRC (descriptor and directory) differs from the data's by these bits.
    quint32 crcXor = 0;
    // Only the descriptor's CRC differs from the directory's by these bits.
    quint32 descriptorCrcXor = 0;
    // The end record points the central directory this many bytes further on.
    qint64 directoryOffsetDelta = 0;
    // Drops this many bytes from the end of the central directory, the end record unchanged.
    qsizetype cutDirectoryBytes = 0;
};

// Each entry: a name and its bytes.
QByteArray StreamedZip(const QList<QPair<QString, QByteArray>>& entries, const StreamedZipOptions& options = {});
