// Per-user files written off the frame. A record lap rewrites the records
// file and saves a ghost of megabytes; done on the race loop's thread that
// costs a visible stall. With background writes on, such a write is queued
// for one writer thread, fed its own copy of the data, and done in the order
// asked, each through write_file_atomic, so what is on disk after a crash is
// the old file or the new one. Readers of these files wait for the queue
// first, so they never see a file older than what the game last wrote.
#pragma once

#include <functional>
#include <string>

// Off by default: every write happens at once, as the call returns. The game
// turns it on for its run.
void set_background_writes(bool on);
bool background_writes();

// Writes make() to path with write_file_atomic: at once when background
// writes are off, else on the writer thread. done (may be empty) is called
// with the result, on whichever thread wrote. Returns the result when written
// at once, true when queued.
bool write_file_soon(const std::string& path, std::function<std::string()> make,
                     std::function<void(bool)> done = {});

// Waits until every queued write is done.
void finish_file_writes();
