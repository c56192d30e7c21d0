// Asking the scheduler to give the calling thread the processor promptly
// when it wakes, and to let background threads give way to it.
#pragma once

#include <chrono>

// On a busy machine a thread that wakes from a timed wait waits for the task
// holding the processor to use up its time slice: up to a scheduler tick (4 ms
// at 250 Hz), enough to miss a frame's slot. Linux (6.12 and later) lets any
// thread ask for a slice shorter than the default, with no privilege; a thread
// with a shorter slice than the running task takes the processor as soon as it
// wakes. Its share of processor time stays what it was: only when it runs
// changes. Threads it starts afterwards get the default slice. The policy and
// nice value stay as they are; a thread under another policy than the normal
// ones is left alone.
//
// True when the slice took effect (read back from the kernel); false where the
// system does not offer it (older kernels ignore the request, others refuse
// it): wake-ups then come as late as they would.
bool request_short_time_slice(std::chrono::microseconds slice);

// The calling thread's time slice as the kernel reports it (the default one
// unless asked otherwise); zero where the system does not tell.
std::chrono::microseconds current_time_slice();

// Marks the calling thread as background work (decoding, compressing,
// resampling, file and music reading): it runs at a lower priority than the
// threads that draw and present (nice 10, and as batch work, whose wake-ups
// never preempt a running thread). Without it a worker woken on the
// presenting thread's processor shares that processor equally with it, and
// a frame that draws while the workers build a picture waits for them,
// missing its slot. At nice 10 a worker still gets a tenth of a processor
// that a full-priority task keeps busy, so its work gets done on a busy
// machine too. Threads it starts afterwards inherit it. Only the calling
// thread changes; no privilege is needed to lower one's own priority.
//
// True when the kernel took it; false where the system has no such call:
// the thread then runs as it did.
bool become_background_thread();
