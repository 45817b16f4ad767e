// Carrying the old file's identity, in this order: owner and group, then the
// ACL while the mode still shuts out group and others (the ACL sets the mode's
// bits with it, and its mask is the old group bits), and only for a file
// without an ACL of its own the old mode; the label last, as it grants
// nothing. What the new file has already is not set again.
#include "image/carry_identity_posix.h"

#include <unistd.h>
#ifdef __linux__
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>

namespace {

// rwx for owner, group and others; neither the set-ID bits nor the sticky bit.
constexpr mode_t permission_bits = 0777;

#ifdef __linux__
// The largest extended attribute the kernel stores: room for any ACL.
constexpr std::size_t attribute_capacity = XATTR_SIZE_MAX;
constexpr const char *acl_attribute = "system.posix_acl_access";
constexpr const char *label_attribute = "security.selinux";

// Whether files may carry an SELinux label that the policy looks at: where it
// is off, reading each old file's label is a call for nothing.
bool labels_in_use() {
  static const bool in_use = access("/sys/fs/selinux/enforce", F_OK) == 0;
  return in_use;
}

// The old file's access ACL, or none if it has none: the new file may have
// inherited one from the directory's default ACL. `copied`: the old one was
// set, and with it the permission bits.
int copy_acl(int old, int made, bool inherits_no_acl, char (&value)[attribute_capacity],
             bool &copied) {
  const ssize_t length = fgetxattr(old, acl_attribute, value, sizeof value);
  if (length >= 0) {
    copied = true;
    return fsetxattr(made, acl_attribute, value, static_cast<std::size_t>(length), 0) == 0 ? 0
                                                                                           : errno;
  }
  if (errno != ENODATA && errno != ENOTSUP) {
    return errno;
  }
  if (inherits_no_acl) {
    return 0;
  }
  return fremovexattr(made, acl_attribute) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

// Where the policy refuses the old label, the new file keeps the one the
// directory gave it.
void copy_label(int old, int made, char (&value)[attribute_capacity]) {
  const ssize_t length = fgetxattr(old, label_attribute, value, sizeof value);
  if (length > 0) {
    static_cast<void>(fsetxattr(made, label_attribute, value, static_cast<std::size_t>(length), 0));
  }
}
#endif

} // namespace

int carry_identity(int old, const file_status &old_status, int made_fd, const file_status &made,
                   bool inherits_no_acl) {
  // Best effort: only root may give a file away, and others only to a group
  // they are in; failing both, the new file is the runner's, as any they make.
  if (made.uid != old_status.uid || made.gid != old_status.gid) {
    const bool given = fchown(made_fd, old_status.uid, old_status.gid) == 0 ||
                       fchown(made_fd, static_cast<uid_t>(-1), old_status.gid) == 0;
    static_cast<void>(given);
  }
  bool mode_set = false;
#ifdef __linux__
  // One buffer for both attributes, the kernel's largest.
  static thread_local char value[attribute_capacity];
  if (const int error = copy_acl(old, made_fd, inherits_no_acl, value, mode_set)) {
    return error;
  }
#else
  static_cast<void>(inherits_no_acl);
#endif
  if (!mode_set && (made.mode & 07777) != (old_status.mode & permission_bits) &&
      fchmod(made_fd, old_status.mode & permission_bits) != 0) {
    return errno;
  }
#ifdef __linux__
  if (labels_in_use()) {
    copy_label(old, made_fd, value);
  }
#else
  static_cast<void>(old);
#endif
  return 0;
}
