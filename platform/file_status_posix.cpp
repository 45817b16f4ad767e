// statx where the system has it, for the birth time; fstatat elsewhere, with
// no birth time (0: unknown).
#include "platform/file_status_posix.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>

namespace {

#ifdef STATX_BTIME
// The mask asks for the usual fields and the birth time; statx may leave the birth time out, and
// stx_mask then says so.
constexpr unsigned wanted = STATX_BASIC_STATS | STATX_BTIME;
constexpr std::uint64_t nanoseconds_a_second = 1000000000;

int from_statx(int directory, const char *name, int flags, file_status &status) {
  struct statx seen {};
  if (statx(directory, name, flags, wanted, &seen) != 0) {
    return errno;
  }
  status.mode = seen.stx_mode;
  status.uid = seen.stx_uid;
  status.gid = seen.stx_gid;
  status.nlink = seen.stx_nlink;
  // statx gives the device as major and minor numbers; makedev joins them into the form that
  // stat's st_dev has.
  status.identity.device = makedev(seen.stx_dev_major, seen.stx_dev_minor);
  status.identity.file = seen.stx_ino;
  status.modified_seconds = seen.stx_mtime.tv_sec;
  // The birth time below adds one nanosecond, so a birth at exactly 0 s 0 ns still reads as known:
  // 5 s and 7 ns give 5000000008.
  status.modified_nanoseconds = static_cast<std::int32_t>(seen.stx_mtime.tv_nsec);
  // Where the birth time is unknown, 0 says so, and the inode number alone tells.
  status.identity.birth =
      (seen.stx_mask & STATX_BTIME) != 0
          ? static_cast<std::uint64_t>(seen.stx_btime.tv_sec) * nanoseconds_a_second +
                seen.stx_btime.tv_nsec + 1
          : 0;
  return 0;
}
#else
// No birth time here, so same_file compares device and inode alone. It always returns 0, to stand
// in the ternary beside fstatat's errno.
int from_stat(const struct stat &seen, file_status &status) {
  status.mode = seen.st_mode;
  status.uid = seen.st_uid;
  status.gid = seen.st_gid;
  status.nlink = seen.st_nlink;
  status.identity = {static_cast<std::uint64_t>(seen.st_dev),
                     static_cast<std::uint64_t>(seen.st_ino), 0};
  status.modified_seconds = static_cast<std::int64_t>(seen.st_mtim.tv_sec);
  status.modified_nanoseconds = static_cast<std::int32_t>(seen.st_mtim.tv_nsec);
  return 0;
}
#endif

} // namespace

// follow chooses whether a final symbolic link is followed (flags 0) or described itself
// (AT_SYMLINK_NOFOLLOW).
int status_at(int directory, const char *name, bool follow, file_status &status) {
#ifdef STATX_BTIME
  return from_statx(directory, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, status);
#else
  struct stat seen {};
  return fstatat(directory, name, &seen, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0
             ? from_stat(seen, status)
             : errno;
#endif
}

int status_of(int descriptor, file_status &status) {
#ifdef STATX_BTIME
  // An empty name with AT_EMPTY_PATH makes statx describe the descriptor itself, an O_PATH one
  // included.
  return from_statx(descriptor, "", AT_EMPTY_PATH, status);
#else
  struct stat seen {};
  return fstat(descriptor, &seen) == 0 ? from_stat(seen, status) : errno;
#endif
}
