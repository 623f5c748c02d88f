/*
 * Counts the CPUs this process may keep busy: the size of its affinity mask, lowered to its
 * control group's CPU quota when one is set. GroupLimit reads each line of /proc/self/cgroup. For
 * the v2 line, or any v1 line that lists the cpu controller, it reads the quota files of the group
 * and of every group above it, and Tighten keeps the smallest limit seen. CpuMaxLimit and
 * CfsQuotaLimit parse the file texts and both go through QuotaLimit, so the two versions round
 * alike. A file that is missing or cannot be read gives empty text, and so no limit.
 */
#include "common/usablecpus.h"

#include <sched.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {
// Rounds quota over period up, to at least 1: 150000 over 100000 gives (150000 + 99999) / 100000 =
// 2, and 50000 over 100000 gives 1. A zero or negative value, such as v1's quota of -1, gives
// none.
std::optional<unsigned> QuotaLimit(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    return unsigned(std::max<long long>(1, (quota + period - 1) / period));
}

// Only the first line is read, since each quota file holds one line; a file that cannot be opened
// gives "".
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Keeps the smaller of the two: an empty `other` changes nothing, and an empty `limit` takes
// `other` as it is.
void Tighten(std::optional<unsigned>& limit, std::optional<unsigned> other)
{
    if (other && (!limit || *other < *limit))
        limit = other;
}

// `path` of a control group and every group above it, down to the hierarchy's root.
std::vector<std::string> GroupAndParents(std::string path)
{
    std::vector<std::string> groups;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // Example: "/a/b/" gives "/a/b", "/a" and "" (the root, whose files sit right under the
    // mount); "/" gives only "".
    for (;;) {
        groups.push_back(path);
        const size_t slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos)
            break;
        path.erase(slash);
    }
    return groups;
}

// The quota of this process's control group (/proc/self/cgroup), in either version.
std::optional<unsigned> GroupLimit()
{
    std::optional<unsigned> limit;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "hierarchy-id:controllers:path"
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        // A line without two colons is skipped.
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // The v2 line has hierarchy id 0 and no controllers, as in "0::/user.slice".
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            for (const std::string& group : GroupAndParents(path))
                Tighten(limit, CpuMaxLimit(ReadSmallFile("/sys/fs/cgroup" + group + "/cpu.max")));
            continue;
        }
        // The controllers are a comma-separated list, so "4:cpu,cpuacct:/x" counts as a cpu line.
        std::stringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ','))
            cpu |= name == "cpu";
        if (!cpu)
            continue;
        // A container sees its own group at the hierarchy's root, whatever path it is told.
        for (const std::string& mount : {std::string("/sys/fs/cgroup/cpu,cpuacct"), std::string("/sys/fs/cgroup/cpu")})
            for (const std::string& group : GroupAndParents(path))
                Tighten(limit, CfsQuotaLimit(ReadSmallFile(mount + group + "/cpu.cfs_quota_us"),
                                             ReadSmallFile(mount + group + "/cpu.cfs_period_us")));
    }
    return limit;
}

// Starts at the standard mask size and doubles it while sched_getaffinity refuses the mask as too
// small (EINVAL), up to 65536 CPUs. Any other failure, a failed allocation, or going past that
// size falls back to hardware_concurrency, and to 1 when that reports 0.
unsigned AffinityCount()
{
    // A mask as wide as the machine may need (more CPUs than a cpu_set_t holds).
    for (size_t cpus = CPU_SETSIZE; cpus <= (size_t(1) << 16); cpus *= 2) {
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            // A mask counted as empty still gives 1.
            return unsigned(std::max(1, count));
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
} // namespace

// A quota word and a period: "max 100000" is no limit, and "150000 100000" gives 2. A quota word
// that stoll cannot read throws, which is taken as no limit too.
std::optional<unsigned> CpuMaxLimit(const std::string& cpuMax)
{
    std::istringstream in(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max")
        return std::nullopt;
    try {
        return QuotaLimit(std::stoll(quota), period);
    } catch (...) {
        return std::nullopt;
    }
}

// Either text that stoll cannot read gives none; a quota of -1 gives none through QuotaLimit.
std::optional<unsigned> CfsQuotaLimit(const std::string& quotaUs, const std::string& periodUs)
{
    try {
        return QuotaLimit(std::stoll(quotaUs), std::stoll(periodUs));
    } catch (...) {
        return std::nullopt;
    }
}

unsigned UsableCpuCount()
{
    unsigned count = AffinityCount();
    // The quota can only lower the count: a mask of 8 CPUs with a quota of 2 gives 2, and a quota
    // of 16 leaves 8.
    if (const std::optional<unsigned> limit = GroupLimit())
        count = std::min(count, *limit);
    return std::max(1u, count);
}
