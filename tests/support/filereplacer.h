#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>

// Another program writing a folder by write-aside-and-rename: a thread that replaces the files
// at `paths` in turn, as fast as it can, the n-th time with `version(n)`, until it is stopped.
// Readers of a path meet one whole version or another, never a mix, and never the same one twice
// in a row unless they read faster than it writes.
class FileReplacer
{
public:
    FileReplacer(const QStringList& paths, std::function<QByteArray(int n)> version)
        : m_thread([this, paths, version = std::move(version)] {
              for (int n = 0; !m_stop; ++n) {
                  const QByteArray target = QFile::encodeName(paths[n % paths.size()]);
                  const QByteArray aside = target + ".tmp";
                  const QByteArray bytes = version(n);
                  const int fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                  const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
                  if (fd >= 0)
                      ::close(fd);
                  if (written && ::rename(aside.constData(), target.constData()) == 0)
                      ++m_replaced;
              }
          })
    {
    }
    ~FileReplacer() { Stop(); }
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    // How many versions are in place so far.
    int Replaced() const { return m_replaced; }

    // Stops the thread; how many versions it put in place.
    int Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_replaced;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_replaced{0};
    std::thread m_thread; // last: starts once the counters are there
};
