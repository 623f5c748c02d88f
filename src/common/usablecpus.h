#pragma once

#include <optional>
#include <string>

// How many CPUs this process may really keep busy: the CPUs of its affinity mask (taskset, a
// container's cpuset), fewer where its control group's CPU quota allows less time than that (cgroup
// v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us, the tightest of the group and the groups
// above it). At least 1. std::thread::hardware_concurrency() counts the machine's CPUs instead.
unsigned UsableCpuCount();

// The CPUs' worth of time a quota allows, rounded up: the text of a cgroup v2 cpu.max ("max 100000",
// "150000 100000"); none for no limit or a text not understood.
std::optional<unsigned> CpuMaxLimit(const std::string& cpuMax);
// The same for cgroup v1's two files' texts (a quota of -1 is no limit).
std::optional<unsigned> CfsQuotaLimit(const std::string& quotaUs, const std::string& periodUs);
