// Terminals and the error stream: whether a stream shows on a terminal, how
// wide it is, and writing a message as text. Given by terminal_posix.cpp and
// terminal_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

bool is_terminal(std::FILE *stream);

// The columns of the terminal `stream` shows on; 0 when unknown.
int terminal_width(std::FILE *stream);

// Writes text, UTF-8, to standard error as it is (a Windows console shows
// it in its own characters).
void write_standard_error(const char *text, std::size_t length);
