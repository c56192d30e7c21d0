/*
 * Keeps one process-wide pointer to the name of the current work, which the out-of-memory report
 * prints. Once installed, the terminate handler sends an uncaught memory failure through that
 * report to exit status 1. Other exceptions go on to the handler installed before.
 */
#include "activity.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "file_writer.h"
#include "util.h"

namespace {

std::atomic<const char*> activity{"starting up"};
std::terminate_handler previous_handler = nullptr;

[[noreturn]] void on_terminate() {
    if (std::exception_ptr e = std::current_exception()) {
        try {
            // Rethrowing recovers the type; a system_error of another kind leaves the try and
            // reaches the previous handler.
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            report_out_of_memory();
            std::_Exit(1);
        } catch (const std::system_error& err) {
            if (is_out_of_memory(err)) {
                report_out_of_memory();
                std::_Exit(1);
            }
        } catch (...) {
        }
    }
    if (previous_handler) previous_handler();
    std::abort();
}

}  // namespace

bool is_out_of_memory(const std::system_error& err) {
    // std::thread reports a failed start as resource_unavailable_try_again.
    return err.code() == std::errc::resource_unavailable_try_again ||
           err.code() == std::errc::not_enough_memory;
}

void set_activity(const char* what) { activity.store(what, std::memory_order_relaxed); }

const char* current_activity() { return activity.load(std::memory_order_relaxed); }

void report_out_of_memory() {
    // Printed before the writes, so the message appears even if they fail.
    std::fprintf(stderr, "brumbel: out of memory while %s\n", current_activity());
    std::fflush(stderr);
    // What is queued was made before memory ran out; writing it needs
    // little more. Should that fail too, the old files stay whole.
    try {
        finish_file_writes();
        flush_pending_records();
    } catch (const std::bad_alloc&) {
    }
}

// Call once: a second call would save on_terminate as its own predecessor, making it recurse.
void exit_on_uncaught_out_of_memory() { previous_handler = std::set_terminate(on_terminate); }
