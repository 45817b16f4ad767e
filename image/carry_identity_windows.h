// Carrying an old file's identity to the new file that replaces it, on
// Windows: its DACL, whether that inherits from the directory, and the
// attributes hidden, system, archive and not indexed.
#pragma once

#include "platform/windows_only.h"

// What a replacement takes from the old file. `descriptor` holds `dacl`; the
// caller frees it with LocalFree.
struct old_identity {
  PSECURITY_DESCRIPTOR descriptor;
  PACL dacl;
  bool dacl_protected; // does not inherit from the directory
  DWORD attributes;
};

// Reads them from the file `target` names. 0 or an error value.
[[nodiscard]] int read_identity(const char *target, old_identity &old);

// Gives the open file `handle` the DACL. 0 or an error value.
[[nodiscard]] int give_identity(HANDLE handle, const old_identity &old);
