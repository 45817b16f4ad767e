// Files on Windows.
#include "platform/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

int identify_file(std::FILE *file, file_identity &identity) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    // Not a disk file (a console, a pipe): nothing the output could replace.
    identity = {};
    return 0;
  }
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
