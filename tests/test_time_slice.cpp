// The presenting thread's short time slice: granted where the kernel has
// them, inherited by no thread it starts, and no harm where it has not.
#include <gtest/gtest.h>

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

}  // namespace
