// The one line on standard error that reports a failure, with every name in it
// made printable.
#pragma once

#include "platform/files.h"

#include <cstddef>

// Room for any path with each byte shown as an escape.
constexpr std::size_t printable_capacity = 4 * path_capacity;

// The name as it may stand in a one-line message: a newline, a tab or another
// control character (a terminal's escape, say) shown as \n, \t or \ooo.
void printable_name(const char *name, char (&printable)[printable_capacity]);

// "<program>: <file>: <reason><detail>", the file's name made printable.
void report_line(const char *program, const char *file, const char *reason,
                 const char *detail = "");
