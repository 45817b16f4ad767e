// What the Windows parts share beyond the portable headers: system error
// codes as error values, and the path of an open directory.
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

// `name` in `directory`, as a path the system's calls take: the directory's
// path as the system resolves its handle (no links left in it), a separator,
// the name. The working directory adds nothing. 0 or an error value.
[[nodiscard]] int path_in(directory_handle directory, const char *name,
                          char (&path)[path_capacity]);
