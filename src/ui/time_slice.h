// Asking the scheduler to give the calling thread the processor promptly
// when it wakes.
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
