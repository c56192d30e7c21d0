// The presenting thread's short time slice: granted where the kernel has
// them, inherited by no thread it starts, and no harm where it has not.
// Background threads: lowered alone, and their helpers with them.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "time_slice.h"

namespace {

using std::chrono::microseconds;

TEST(TimeSlice, ShortSliceForThisThreadOnlyWhereTheKernelHasThem) {
    // A thread of its own, so the test runner's thread keeps its slice.
    std::thread([] {
        const microseconds before = current_time_slice();
        if (!request_short_time_slice(microseconds(500))) {
            // Nothing changed where the kernel does not offer it.
            EXPECT_EQ(current_time_slice(), before);
            GTEST_SKIP() << "this kernel keeps one slice for every thread";
        }
        EXPECT_EQ(current_time_slice(), microseconds(500));
        // A thread started afterwards runs with the default slice again.
        microseconds child{};
        std::thread([&child] { child = current_time_slice(); }).join();
        EXPECT_EQ(child, before);
        // Below the kernel's floor the floor is granted.
        EXPECT_TRUE(request_short_time_slice(microseconds(10)));
        EXPECT_EQ(current_time_slice(), microseconds(100));
    }).join();
}

// The calling thread's policy and nice value.
struct Priority {
    int policy, nice;
};
Priority own_priority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, tid)};
}

TEST(TimeSlice, BackgroundThreadGivesWayAloneAndPassesItOn) {
    const Priority runner = own_priority();
    std::thread([runner] {
        ASSERT_TRUE(become_background_thread());
        const Priority bg = own_priority();
        EXPECT_EQ(bg.policy, SCHED_BATCH);
        EXPECT_EQ(bg.nice, std::max(runner.nice, 10));
        // Asking again changes nothing (and lowers it no further).
        EXPECT_TRUE(become_background_thread());
        EXPECT_EQ(own_priority().nice, bg.nice);
        // Helpers it starts are background work too.
        Priority helper{};
        std::thread([&helper] { helper = own_priority(); }).join();
        EXPECT_EQ(helper.policy, SCHED_BATCH);
        EXPECT_EQ(helper.nice, bg.nice);
    }).join();
    // The thread that started it keeps its own priority.
    const Priority after = own_priority();
    EXPECT_EQ(after.policy, runner.policy);
    EXPECT_EQ(after.nice, runner.nice);
}

}  // namespace
