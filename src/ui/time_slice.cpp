#include "time_slice.h"

#include <algorithm>

#if defined(__linux__)
#include <linux/sched.h>
#include <linux/sched/types.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)

namespace {

constexpr int BACKGROUND_NICE = 10;

// glibc 2.36 has no wrappers for these two calls.
bool get_attr(sched_attr* a) {
    *a = sched_attr{};
    return syscall(SYS_sched_getattr, 0, a, sizeof *a, 0) == 0;
}

}  // namespace

std::chrono::microseconds current_time_slice() {
    sched_attr a;
    if (!get_attr(&a) || (a.sched_policy != SCHED_NORMAL && a.sched_policy != SCHED_BATCH))
        return std::chrono::microseconds{0};
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::nanoseconds(a.sched_runtime));
}

bool request_short_time_slice(std::chrono::microseconds slice) {
    sched_attr a;
    if (!get_attr(&a) || (a.sched_policy != SCHED_NORMAL && a.sched_policy != SCHED_BATCH))
        return false;
    // Only the fields of the first version of the record: utilisation
    // limits, where the kernel has them, stay untouched.
    a.size = SCHED_ATTR_SIZE_VER0;
    a.sched_flags = SCHED_FLAG_RESET_ON_FORK;
    a.sched_runtime = static_cast<__u64>(std::chrono::nanoseconds(slice).count());
    a.sched_deadline = a.sched_period = 0;
    if (syscall(SYS_sched_setattr, 0, &a, 0) != 0) return false;
    // The kernel keeps the slice within its own bounds (0.1 to 100 ms);
    // one that ignores the request reports no slice or the default one.
    const std::chrono::microseconds got = current_time_slice();
    return got.count() > 0 && got <= std::max(slice, std::chrono::microseconds(100));
}

bool become_background_thread() {
    sched_attr a;
    if (!get_attr(&a) || (a.sched_policy != SCHED_NORMAL && a.sched_policy != SCHED_BATCH))
        return false;
    a.size = SCHED_ATTR_SIZE_VER0;
    a.sched_policy = SCHED_BATCH;
    a.sched_flags = 0;
    a.sched_nice = std::max(a.sched_nice, BACKGROUND_NICE);
    a.sched_runtime = a.sched_deadline = a.sched_period = 0;  // the default slice
    return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

#else

bool become_background_thread() { return false; }
std::chrono::microseconds current_time_slice() { return std::chrono::microseconds{0}; }
bool request_short_time_slice(std::chrono::microseconds) { return false; }

#endif
