#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "storage/database.h"
#include "storage/dataset.h"
#include "storage/packedrow.h"
#include "storage/readrows.h"
#include "storage/rowsort.h"

// Reads lists side by side: every list, and every part of a list that can be split
// (DatasetDefinition::partSql), on a read connection of its own, on as many threads as the process
// may keep busy; a split list's parts are merged on those threads too. Finish() waits and opens the lists
// (on the thread that owns them), each as soon as it has been read: they then hold what Open()
// would have read, in the same order.
// The first `readFirst` lists are read at once; the others wait for Release() (or Finish()), so
// that a window can open on its first list before the others take the machine. Until then the
// first lists are read by one or two threads (two from four usable CPUs on), at a lower priority
// than the window being built; from then on by as many threads as the process may keep busy (its
// affinity mask and control group's quota, at most six). FinishList() opens one list as soon as
// it is read.
// A list read this way must not change before it is opened; Open() on one of them finishes the
// load first. A list that cannot be read this way is opened by Open() (which reports the failure).
// `whenRead`, when given, is called on the reading thread as soon as a list has been read (or its
// read failed): the owner of the lists hands the opening to their own thread from there.
class ListLoad : public PendingLoad
{
public:
    explicit ListLoad(const std::vector<Dataset*>& lists, size_t readFirst = ~size_t(0),
                      std::function<void(Dataset&)> whenRead = {});
    ~ListLoad();
    ListLoad(const ListLoad&) = delete;
    ListLoad& operator=(const ListLoad&) = delete;
    // The lists after the first ones are read now, in the background.
    void Release();
    // Waits for `list` alone and opens it; the other lists go on.
    void FinishList(Dataset& list);
    // Opens `list` if it has been read, without waiting; whether it was opened.
    bool OpenIfRead(Dataset& list);
    // Waits for every list, opening each as soon as it has been read.
    void Finish() override;
    // Whether a list read here is not open yet.
    bool Pending() const;

private:
    struct Task;
    // Starts the reading threads not started yet: those that read while the window is being built,
    // all of them once the held lists are released or someone waits for a list (`all`).
    void StartThreads(bool all);
    // Reads tasks until none is left; an early reader (started before the release, at a lower
    // priority) only the first lists' and none once they are released.
    void Work(bool early);
    // The next task for this thread, if any.
    bool Claim(bool early, size_t& task);
    // How much lower an early reader's priority is (its nice value above the process's).
    static constexpr int kEarlyNice = 5;
    void Join();
    void OpenLoaded(size_t list);
    // The place of `list` among the lists this load still has to open, else kNotWaiting.
    static constexpr size_t kNotWaiting = ~size_t(0);
    size_t Waiting(const Dataset& list) const;

    std::vector<Dataset*> m_lists;
    std::function<void(Dataset&)> m_whenRead;
    std::vector<Task> m_tasks;
    std::vector<std::vector<LoadedRows>> m_loaded;
    std::vector<std::atomic<bool>> m_failed; // per list
    std::vector<std::atomic<size_t>> m_partsLeft;
    std::atomic<size_t> m_next{0};
    size_t m_readFirst;    // the lists before this one are read at once
    size_t m_heldFrom = 0; // the first task that waits for Release()
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;  // under m_mutex
    bool m_dropped = false;   // under m_mutex: ended before the held lists were released
    std::vector<bool> m_done; // per list, read (or failed): under m_mutex
    std::vector<std::thread> m_threads;
    size_t m_threadCount = 0;  // the threads the tasks are read on once released
    size_t m_earlyThreads = 1; // the threads that read the first lists before that
    size_t m_earlyStarted = 0; // of m_threads, the early ones (first)
    bool m_finished = false;
};
