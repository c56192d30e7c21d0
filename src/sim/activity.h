// What the program is doing, for the one line it prints when memory runs
// out, and that way out itself: the line, the writes still queued, exit 1.
#pragma once

#include <system_error>

// `what` must live for the whole run (a string literal): "racing",
// "showing the menu", ...
void set_activity(const char* what);
const char* current_activity();

// Prints "brumbel: out of memory while <activity>" to standard error and
// finishes the writes still queued (records, ghosts), as far as memory
// allows. The caller then ends the program with status 1.
void report_out_of_memory();

// A thread that could not be started for want of memory for its stack.
bool is_out_of_memory(const std::system_error& err);

// Makes an exception that no thread catches end the program as above when
// it is std::bad_alloc or is_out_of_memory (any other one aborts as
// before).
void exit_on_uncaught_out_of_memory();
