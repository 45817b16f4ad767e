// What the Windows parts share beyond the portable headers: system error
// codes as error values, a console's width, and the path of an open directory.
#pragma once

#include "platform/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Codes with an errno value of the same meaning map to it; the others keep the
// system's code, above every errno value, and describe_error gives the
// system's own words for them.
int error_from(DWORD error);

// Opens a name only to look at it, whatever it is (a directory too), with
// every kind of sharing.
HANDLE look_at(const char *name, DWORD access = 0);

// Registers the handler of console events (interrupts_windows.cpp); called
// by prepare_process.
void watch_console_events();

// The columns of a console's screen buffer that its window shows.
int visible_columns(const CONSOLE_SCREEN_BUFFER_INFO &info);

// `name` in `directory`, as a path the system's calls take: the directory's
// path as the system resolves its handle (no links left in it), a separator,
// the name. The working directory adds nothing. 0 or an error value.
[[nodiscard]] int path_in(directory_handle directory, const char *name,
                          char (&path)[path_capacity]);
