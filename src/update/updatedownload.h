#pragma once

#include <atomic>
#include <functional>

#include <QString>

#include "update/updatebundle.h"
#include "update/updatecheck.h"
#include "update/updatesettings.h"

// What the download tells its caller while it runs (on the download's own thread).
struct DownloadObserver
{
    std::function<void(qint64 size)> started;   // the size is known; nothing received yet
    std::function<void(qint64 bytes)> advanced; // one more full block arrived
    std::function<void()> received;             // every byte arrived, before the checks
    // The bytes free where the download goes; unset: the file system's own figure.
    std::function<qint64(const QString& folder)> freeBytes;
    // Set by the caller to stop the download (the user closed its window); seen within a moment.
    const std::atomic<bool>* stop = nullptr;
};

enum class DownloadEnd
{
    NoConnection,   // the server could not be reached
    Refused,        // greeting or acceptance missing
    Stalled,        // the server fell silent for the stall limit (`stallMs`) before the program came
    NoFolder,       // the private download folder could not be made (why in `error`)
    NotOffered,     // "vine programu" missing, or a negative size
    TooLarge,       // the offered size (`offered`) is over the cap (kMaxProgramBytes)
    NoSpace,        // the offered size does not fit on the disk (`needed`, `available`)
    BadData,        // the server closed or stalled among the blocks (`error`)
    DiskFull,       // the disk filled while the program was written (`error`, `needed`, `available`)
    FileError,      // the program's file could not be made or written (`error`)
    DigestMismatch, // the server's MD5 is missing or differs
    BadSignature,   // the bundle is not signed by the installation's key
    OtherProduct,   // signed, for another product (`bundle`)
    NotNewer,       // signed, not newer than the running program (`bundle`)
    ConnectionDied, // an error raised after connecting (its message in `error`)
    Stopped,        // the caller stopped it, or the application is ending
    Ready,          // the verified installer is at `installerPath`
};

struct DownloadResult
{
    DownloadEnd end = DownloadEnd::NoConnection;
    QString installerPath;
    QString error;
    BundleResult bundle;
    qint64 needed = 0;
    qint64 available = 0;
    qint64 offered = 0; // the size "vine programu" announced
    int stallMs = 0;    // the stall limit the download kept
};

// The name the server's product carries; the installer keeps it.
inline constexpr char kInstallerName[] = "51NorvalisSetup.exe";

// Downloads the update bundle from `host` into `folder` (made private to the owner), checks the
// server's MD5 and the bundle's signature, product and version (newer than `version`, the running
// one), and leaves the installer there. Nothing is written unless the offered size fits twice (the
// bundle and the installer taken out of it) in the free space. Every ending other than Ready
// leaves nothing downloaded behind. Blocking: run it off the window thread.
DownloadResult DownloadUpdate(const UpdateSettings& settings, const QString& host, const UpdateVersion& version,
                              const QString& folder, const UpdateKey& key, const DownloadObserver& observer);

// Removes what a download that did not end (the process was killed) left in `folder`.
void RemoveUnfinishedDownload(const QString& folder);
