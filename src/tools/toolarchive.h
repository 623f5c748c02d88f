#pragma once

#include <QString>

// How far one tool archive may unpack. The Java runtime, the largest archive, unpacks to about
// 200 MB at a ratio below 5.
struct ToolArchiveLimits
{
    qint64 maxTotalBytes = 1LL << 30; // all entries together
    qint64 maxRatio = 100;            // unpacked bytes per byte of the archive file
};

// Unpacks the archive `zipPath` of one tool component into `toolsFolder`/`component`, keeping the
// stored paths and the run bit. Every entry must lie under "<component>/" and be a plain file or
// folder (no absolute path, "..", link or special entry), and all of them together may not unpack
// past `limits`; an archive that breaks a rule is refused before anything is written. The entries
// go into a temporary folder inside `toolsFolder` that is renamed into place once every byte was
// written; on any failure nothing of the archive stays. The component folder must not exist yet.
// The archive is read as its writer laid it out (streamed entries, zip64) and refused when its
// parts disagree (ZipLayout) or a CRC is wrong.
// "" on success, else the reason.
QString ExtractToolArchive(const QString& zipPath, const QString& toolsFolder, const QString& component,
                           const ToolArchiveLimits& limits = {});
