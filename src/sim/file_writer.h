// Per-user files written off the frame. A record lap rewrites the records
// file and saves a ghost of megabytes; done on the race loop's thread that
// costs a visible stall. With background writes on, such a write is queued
// for one writer thread, fed its own copy of the data, and done in the order
// asked, each through write_file_atomic, so what is on disk after a crash is
// the old file or the new one. Readers of these files wait for the queued
// writes of the file they read, so they never see a file older than what
// the game last wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Off by default: every write happens at once, as the call returns. The game
// turns it on for its run.
void set_background_writes(bool on);
bool background_writes();

// Writes make() to path with write_file_atomic: at once when background
// writes are off, else on the writer thread. done (may be empty) is called
// with the result, on whichever thread wrote; when it is false, errno tells
// why. Returns the result when written at once, true when queued. Running
// out of memory while making the data counts as a failed write (ENOMEM).
bool write_file_soon(const std::string& path, std::function<std::string()> make,
                     std::function<void(bool)> done = {});

// Runs work: at once when background writes are off, else on the writer
// thread after everything queued before it. `paths` are the files it may
// write, which finish_file_writes(path) waits for. A work that runs out of
// memory is abandoned (its own code reports what it left undone).
void run_file_job(std::vector<std::string> paths, std::function<void()> work);

// Waits until every queued write is done.
void finish_file_writes();
// Waits until every queued write of `path` is done (writes of other files
// may still be queued or running).
void finish_file_writes(const std::string& path);

// Messages for the player from work done off the frame (a ghost that could
// not be saved, a records file that stayed locked): posted from any thread,
// taken by the race loop, which shows them on screen. The console line is
// printed by whoever posts.
void post_player_notice(const std::string& text);
std::vector<std::string> take_player_notices();
