// Carrying an old file's identity on Windows: its security descriptor's DACL,
// read through a handle opened only for that, and given to the new file
// through its own handle before anyone else can open it.
#include "image/carry_identity_windows.h"

#include <aclapi.h>

namespace {

constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

} // namespace

int read_identity(const char *target, old_identity &old) {
  HANDLE handle = look_at(target, READ_CONTROL);
  if (handle == INVALID_HANDLE_VALUE) {
    return error_from(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = GetFileInformationByHandle(handle, &info) != 0
                    ? GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &old.dacl, nullptr, &old.descriptor)
                    : GetLastError();
  CloseHandle(handle);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (error == ERROR_SUCCESS &&
      GetSecurityDescriptorControl(old.descriptor, &control, &revision) == 0) {
    error = GetLastError();
  }
  old.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
  old.attributes = info.dwFileAttributes & kept_attributes;
  return error == ERROR_SUCCESS ? 0 : error_from(error);
}

int give_identity(HANDLE handle, const old_identity &old) {
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (old.dacl_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error =
      SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, old.dacl, nullptr);
  return error == ERROR_SUCCESS ? 0 : error_from(error);
}
