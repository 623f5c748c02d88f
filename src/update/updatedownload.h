#pragma once

#include <functional>

#include <QString>

#include "update/updatebundle.h"
#include "update/updatecheck.h"
#include "update/updatesettings.h"

// What the download tells the window while it runs (on the window thread).
struct DownloadObserver
{
    std::function<void(qint64 size)> started;   // the size is known; nothing received yet
    std::function<void(qint64 bytes)> advanced; // one more full block arrived
    std::function<void()> received;             // every byte arrived, before the checks
};

enum class DownloadEnd
{
    NoConnection,   // the server could not be reached
    Refused,        // greeting or acceptance missing
    NoFolder,       // the private download folder could not be made
    NotOffered,     // "vine programu" missing, or a size out of range
    BadData,        // a short read or a short write among the blocks
    DigestMismatch, // the server's MD5 is missing or differs
    BadSignature,   // the bundle is not signed by the installation's key
    ConnectionDied, // an error raised after connecting (its message in `error`)
    Ready,          // the verified installer is at `installerPath`
};

struct DownloadResult
{
    DownloadEnd end = DownloadEnd::NoConnection;
    QString installerPath;
    QString error;
};

// The name the server's product carries; the installer keeps it.
inline constexpr char kInstallerName[] = "51NorvalisSetup.exe";

// Downloads the update bundle from `host` into `folder` (made private to the owner), checks the
// server's MD5 and the bundle's signature, and leaves the installer there. Every ending other
// than Ready leaves nothing downloaded behind.
DownloadResult DownloadUpdate(const UpdateSettings& settings, const QString& host, const UpdateVersion& version,
                              const QString& folder, const UpdateKey& key, const DownloadObserver& observer);
