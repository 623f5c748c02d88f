#pragma once

// A folder on a full file system, for the tests of what the program writes when the disk is full.
//
// As root the folder gets a small tmpfs of its own, mounted in a mount namespace of the calling
// thread alone (the host and the other threads never see it); Fill() then fills it, so that from
// there on every write into it fails with "No space left on device" while files can still be
// created, as on a real full disk. Without the right to mount, Fill() sets the process's file
// size limit to 0 instead (SIGXFSZ ignored): every write anywhere fails with EFBIG until the object
// goes. Either way the test writes its old files first, then calls Fill().
//
// FillLeaving(n) leaves n KB: a write larger than that takes what fits and stops short, as on a
// nearly full disk. On the tmpfs the room is shared by the folder's files (and counted in pages of
// 4 KB); with the file size limit every file anywhere may grow to n KB and no further.

#include <algorithm>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

class FullDisk
{
public:
    explicit FullDisk(const QString& folder, int kilobytes = 1024) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        m_mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~FullDisk()
    {
        Release();
        if (m_mounted)
            umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // True with a tmpfs, false with the file size limit.
    bool Mounted() const { return m_mounted; }

    // From now on nothing more can be written.
    void Fill() { FillLeaving(0); }

    // From now on only `kilobytes` more can be written (a multiple of 4 on the tmpfs).
    void FillLeaving(int kilobytes)
    {
        const qint64 room = qint64(kilobytes) * 1024;
        if (m_mounted) {
            QFile filler(QDir(m_folder).filePath(QStringLiteral(".filler")));
            filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
            // Whole pages written: cutting the filler by the room frees exactly that.
            filler.resize(std::max<qint64>(0, filler.size() - room));
            return;
        }
        getrlimit(RLIMIT_FSIZE, &m_limit);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit some = m_limit;
        some.rlim_cur = rlim_t(room);
        m_limited = setrlimit(RLIMIT_FSIZE, &some) == 0;
    }

    // Writing works again (the limit only; a full tmpfs stays full).
    void Release()
    {
        if (!m_limited)
            return;
        setrlimit(RLIMIT_FSIZE, &m_limit);
        signal(SIGXFSZ, m_oldHandler);
        m_limited = false;
    }

    // The folder's entries but the filler.
    QStringList Entries() const
    {
        QStringList names =
            QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_limit{};
    sighandler_t m_oldHandler = SIG_DFL;
};
