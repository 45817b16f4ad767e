// Carrying an old file's identity to the new file that replaces it, on POSIX
// systems, in the manner of cp -p: owner and group (where the system allows
// it: always as root), permission bits, access ACL and SELinux label.
// Set-ID bits are never carried over: a picture is no program, and a
// directory's owner could otherwise have root make a set-ID program of their
// choosing. User extended attributes are not carried over either: they
// describe the old content.
//
// The new file is made with replacement_mode (0600) and given the rest here,
// each step leaving it open to no more users than the old file: nobody the old
// result shut out can open the new one while it is written and read it later.
#pragma once

#include "platform/file_status_posix.h"

#include <sys/types.h>

// The mode a replacement's new file is made with.
constexpr mode_t replacement_mode = 0600;

// Gives the new file open as `made_fd` (`made`: as it was made) the identity
// of the old file open as `old` (`old_status`). `inherits_no_acl`: its
// directory is known to have no default ACL, so the new file inherited none
// to remove. 0 or an errno value.
[[nodiscard]] int carry_identity(int old, const file_status &old_status, int made_fd,
                                 const file_status &made, bool inherits_no_acl);
