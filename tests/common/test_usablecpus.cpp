// The CPUs the program counts on: its affinity mask (a thread told to keep to some CPUs counts only
// those) and the control group's quota texts.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "common/usablecpus.h"

TEST(UsableCpus, FollowTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    EXPECT_LE(UsableCpuCount(), unsigned(cpus.size()));
    EXPECT_LE(UsableCpuCount(), std::max(1u, std::thread::hardware_concurrency()));

    // Each count of CPUs this process may use, up to four, on a thread kept to that many.
    for (size_t wanted = 1; wanted <= std::min<size_t>(4, cpus.size()); ++wanted) {
        unsigned counted = 0;
        int set = -1;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < wanted; ++i)
                CPU_SET(cpus[i], &some);
            set = sched_setaffinity(0, sizeof(some), &some);
            counted = UsableCpuCount();
        }).join();
        ASSERT_EQ(set, 0);
        EXPECT_LE(counted, unsigned(wanted));
        EXPECT_GE(counted, 1u);
        // Only a control group's quota would count fewer; none that tight where these tests run.
        EXPECT_EQ(counted, std::min<unsigned>(unsigned(wanted), UsableCpuCount())) << wanted << " CPUs";
    }
}

TEST(UsableCpus, QuotaTexts)
{
    const struct
    {
        const char* cpuMax;
        std::optional<unsigned> limit;
    } v2[] = {{"max 100000", std::nullopt},
              {"150000 100000", 2u},
              {"100000 100000", 1u},
              {"50000 100000", 1u},
              {"400000 100000\n", 4u},
              {"", std::nullopt},
              {"garbage 100000", std::nullopt},
              {"0 100000", std::nullopt}};
    for (const auto& c : v2)
        EXPECT_EQ(CpuMaxLimit(c.cpuMax), c.limit) << c.cpuMax;
    EXPECT_EQ(CfsQuotaLimit("-1", "100000"), std::nullopt);
    EXPECT_EQ(CfsQuotaLimit("250000", "100000"), 3u);
    EXPECT_EQ(CfsQuotaLimit("", ""), std::nullopt);
}
