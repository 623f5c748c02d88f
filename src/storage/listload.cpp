#include "storage/listload.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/usablecpus.h"

struct ListLoad::Task
{
    size_t list;
    size_t part;
    QString sql;
    SqlParams params;
    std::vector<SortKey> order; // the part's rows ordered in memory
    size_t expectedRows = 0;    // at most, by the part's id range
    QStringList numberFields;   // laid out for the list's filter as the rows are read
};

ListLoad::ListLoad(const std::vector<Dataset*>& lists, size_t readFirst, std::function<void(Dataset&)> whenRead)
    : m_lists(lists), m_whenRead(std::move(whenRead)), m_readFirst(readFirst)
{
    // The CPUs this process may keep busy (its affinity mask, its control group's quota), not the
    // machine's.
    const unsigned cores = UsableCpuCount();
    // Every thread opens a connection of its own (its schema, its caches): beyond six the
    // connections cost more than the threads save.
    constexpr unsigned kMaxThreads = 6;
    m_loaded.resize(lists.size());
    m_failed = std::vector<std::atomic<bool>>(lists.size());
    // Only the lists read here wait for this load; one already open (or read by another load) has
    // no task, and nothing here would ever mark it done.
    std::vector<bool> read(lists.size(), false);
    for (size_t i = 0; i < lists.size(); ++i) {
        Dataset& list = *lists[i];
        if (list.IsOpen() || list.Loading())
            continue;
        read[i] = true;
        // Other connections see only what is committed: inside a transaction, or on one core, the
        // lists open one by one as before (at Finish).
        if (!list.Db().IsOpen() || list.Db().TransactionDepth() > 0 || cores < 2) {
            m_tasks.clear();
            return;
        }
        const DatasetDefinition& definition = list.Definition();
        // The numbers the list's filter compares (the sent list's status rule) are laid out by the
        // threads that read the rows, not by the window's thread when the list opens.
        QStringList numberFields;
        if (list.Filtered())
            for (const FilterCondition& c : list.Filter().Conditions())
                if (c.op == FilterCondition::Op::LessEq &&
                    !definition.encryptedFields.contains(c.field, Qt::CaseInsensitive) &&
                    !numberFields.contains(c.field, Qt::CaseInsensitive))
                    numberFields << c.field;
        std::vector<std::pair<qint64, qint64>> ranges;
        if (!definition.partSql.isEmpty() && !definition.rangeSql.isEmpty() && !definition.loadOrder.empty()) {
            const std::vector<SqlRow> bounds = list.Db().Select(definition.rangeSql);
            if (!bounds.empty() && bounds.front().values.size() >= 2 && !bounds.front().values[0].isNull() &&
                !bounds.front().values[1].isNull()) {
                const qint64 low = bounds.front().values[0].toLongLong();
                const qint64 high = bounds.front().values[1].toLongLong();
                // Eight parts: the threads that read while the window is being built take them in
                // turn, and those that join them once the window has painted (on a machine of few
                // cores) share what is left instead of waiting on a part a quarter of the list long.
                // Each part's arrays and the last piece of its rows' memory take whole huge pages,
                // which more parts would leave part empty.
                constexpr qint64 kMaxParts = 8;
                const qint64 parts =
                    std::min<qint64>({kMaxParts, 2 * qint64(cores), std::max<qint64>(1, high - low + 1)});
                const qint64 width = (high - low) / parts + 1;
                for (qint64 first = low; first <= high; first += width)
                    ranges.emplace_back(first, std::min(high, first + width - 1));
            }
        }
        if (ranges.size() < 2) {
            m_tasks.push_back({i, 0, definition.selectSql, list.Params(), {}, 0, numberFields});
            m_loaded[i].resize(1);
            continue;
        }
        for (size_t p = 0; p < ranges.size(); ++p) {
            SqlParams params = list.Params();
            params.insert(QStringLiteral("part_first"), ranges[p].first);
            // The last part has no upper end: rows stored after the range was taken (while a list
            // waits its turn) are read too.
            params.insert(QStringLiteral("part_last"),
                          p + 1 == ranges.size() ? std::numeric_limits<qint64>::max() : ranges[p].second);
            m_tasks.push_back({i, p, definition.partSql, params, definition.loadOrder,
                               size_t(ranges[p].second - ranges[p].first + 1), numberFields});
        }
        m_loaded[i].resize(ranges.size());
    }
    if (m_tasks.empty())
        return;
    m_partsLeft = std::vector<std::atomic<size_t>>(lists.size());
    m_done.assign(lists.size(), false);
    for (size_t i = 0; i < lists.size(); ++i)
        m_partsLeft[i] = m_loaded[i].size();
    // The tasks are in the order of the lists.
    m_heldFrom =
        size_t(std::find_if(m_tasks.begin(), m_tasks.end(), [&](const Task& t) { return t.list >= readFirst; }) -
               m_tasks.begin());
    m_released = m_heldFrom == m_tasks.size();
    for (size_t i = 0; i < lists.size(); ++i)
        if (read[i])
            lists[i]->SetPendingLoad(this);
    m_threadCount = std::min<size_t>({m_tasks.size(), size_t(cores), size_t(kMaxThreads)});
    // Before the release the first lists are read by two threads where four CPUs leave two to this
    // thread, which builds the window that waits for them, and to the display server that draws
    // it; by one below that. They read at a lower priority (kEarlyNice) and take no task once the
    // lists are released: the window's thread never waits for a core behind them. More readers
    // bring the sent list no sooner, and the first frame later.
    m_earlyThreads = std::min<size_t>(m_threadCount, cores >= 4 ? 2u : 1u);
    StartThreads(false);
}

void ListLoad::StartThreads(bool all)
{
    if (!all) {
        std::lock_guard<std::mutex> lock(m_mutex);
        all = m_released;
    }
    if (!all) {
        while (m_threads.size() < m_earlyThreads) {
            m_threads.emplace_back([this]() { Work(true); });
            ++m_earlyStarted;
        }
        return;
    }
    // The early readers end with the task in hand: as many others read at the usual priority.
    while (m_threads.size() < m_earlyStarted + m_threadCount)
        m_threads.emplace_back([this]() { Work(false); });
}

ListLoad::~ListLoad()
{
    // Lists still held back are not read for nothing.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropped = !m_released;
    }
    m_changed.notify_all();
    Join();
    for (Dataset* list : m_lists)
        if (list->LoadedBy(this))
            list->SetPendingLoad(nullptr);
}

void ListLoad::Join()
{
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void ListLoad::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
    StartThreads(true);
}

bool ListLoad::Claim(bool early, size_t& task)
{
    if (early) {
        // An early reader takes only the first lists' tasks, and none once they are released.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_released || m_dropped)
                return false;
        }
        size_t t = m_next.load();
        do {
            if (t >= m_heldFrom)
                return false;
        } while (!m_next.compare_exchange_weak(t, t + 1));
        task = t;
        return true;
    }
    task = m_next++;
    return task < m_tasks.size();
}

void ListLoad::Work(bool early)
{
    if (early) {
        // This thread alone (its own id): the window's thread keeps its priority.
        const auto self = id_t(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, self, std::min(nice + kEarlyNice, 19));
    }
    // One read connection per database for all the tasks this thread takes.
    std::vector<std::pair<const Database*, std::unique_ptr<ReadConnection>>> connections;
    size_t t = 0;
    while (Claim(early, t)) {
        if (t >= m_heldFrom) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this]() { return m_released || m_dropped; });
            if (m_dropped)
                return;
        }
        const Task& task = m_tasks[t];
        const Dataset& list = *m_lists[task.list];
        try {
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [&](const auto& c) { return c.first == &list.Db(); });
            if (it == connections.end()) {
                connections.emplace_back(&list.Db(), std::make_unique<ReadConnection>(list.Db()));
                it = connections.end() - 1;
            }
            ReadRows(it->second->Handle(), task.sql, task.params, task.order, m_loaded[task.list][task.part],
                     task.expectedRows, task.numberFields);
        } catch (...) {
            m_failed[task.list] = true;
        }
        // The thread that reads a list's last part merges the parts.
        if (--m_partsLeft[task.list] == 0) {
            if (!m_failed[task.list] && !MergeParts(m_loaded[task.list], list.Definition().loadOrder))
                m_failed[task.list] = true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done[task.list] = true;
            }
            m_changed.notify_all();
            if (m_whenRead)
                m_whenRead(*m_lists[task.list]);
        }
    }
}

void ListLoad::OpenLoaded(size_t i)
{
    Dataset& list = *m_lists[i];
    list.SetPendingLoad(nullptr);
    if (!list.IsOpen()) {
        // A failed read is done again the usual way, which reports what went wrong.
        if (m_failed[i] || !list.OpenWith(m_loaded[i]))
            list.Open();
    }
    m_loaded[i].clear();
}

size_t ListLoad::Waiting(const Dataset& list) const
{
    const auto at = std::find(m_lists.begin(), m_lists.end(), &list);
    if (m_finished || at == m_lists.end() || !list.LoadedBy(this))
        return kNotWaiting;
    return size_t(at - m_lists.begin());
}

void ListLoad::FinishList(Dataset& list)
{
    const size_t i = Waiting(list);
    if (i == kNotWaiting) {
        list.Open();
        return;
    }
    bool waits = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_released && i >= m_readFirst && !m_done[i]) {
            // A list still held back is wanted now: the rest are read with it.
            m_released = true;
            m_changed.notify_all();
        }
        waits = !m_done[i];
    }
    // Someone waits: every thread reads.
    if (waits)
        StartThreads(true);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&]() { return m_done[i]; });
    }
    OpenLoaded(i);
}

bool ListLoad::OpenIfRead(Dataset& list)
{
    const size_t i = Waiting(list);
    if (i == kNotWaiting)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_done[i])
            return false;
    }
    OpenLoaded(i);
    return true;
}

bool ListLoad::Pending() const
{
    return std::any_of(m_lists.begin(), m_lists.end(), [this](const Dataset* list) { return list->LoadedBy(this); });
}

void ListLoad::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Release();
    // Each list opens as soon as it has been read, the first ones first when several are: the
    // sent list does not wait for the other five to be read.
    for (;;) {
        constexpr size_t kNone = ~size_t(0);
        size_t next = kNone;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&]() {
                bool waiting = false;
                for (size_t i = 0; i < m_lists.size() && next == kNone; ++i) {
                    if (!m_lists[i]->LoadedBy(this))
                        continue;
                    if (m_done[i])
                        next = i;
                    waiting = true;
                }
                return next != kNone || !waiting;
            });
        }
        if (next == kNone)
            break;
        OpenLoaded(next);
    }
    Join();
    for (Dataset* list : m_lists)
        list->Open();
}

void OpenDatasets(const std::vector<Dataset*>& lists)
{
    ListLoad(lists).Finish();
}
