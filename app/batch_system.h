// What vemdo-batch needs of the system it runs on: batch_system_posix.cpp and
// batch_system_windows.cpp each give these for one system, so the driver
// itself does not know which one it runs on.
#pragma once

#include <cstdio>

// The processors this process may run on; at least 1.
int usable_processors();

bool is_terminal(std::FILE *stream);

// Opens a list of names for reading; "-" is standard input. Binary, so that
// every byte of a name arrives as it is. Null on failure, with errno set.
std::FILE *open_list(const char *name);

// Whether `c` ends a folder's name in a path.
bool is_separator(char c);

// From here on, an interrupt (on POSIX, SIGINT, SIGTERM, SIGHUP or any other
// signal that would end the process from outside; on Windows, Ctrl-C or
// Ctrl-Break) no longer ends the process: interrupt_caught() tells it came.
// One the process ignored at its start stays ignored. A second interrupt ends
// the process at once. Call before starting any thread.
void catch_interrupts();

// 0 until an interrupt has come; then which one.
int interrupt_caught();

// Ends the process as the interrupt would have ended it.
[[noreturn]] void end_as_interrupted(int interrupt);
