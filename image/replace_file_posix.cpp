// Replacing the output on POSIX systems.
//
// The name is opened as a shell redirection `> name` opens it, only not
// emptied: by the kernel, which follows the links and applies its refusals
// (permissions, loops, protected_symlinks, protected_regular, protected_fifos).
// This code never reads a symbolic link. What the kernel reached is checked
// against the input, and then:
//
// - A regular file is replaced whole, by a directory descriptor and a name
//   checked to lead to that very file: a new file beside it takes the old
//   one's owner and group (where the system allows it: always as root), its
//   permission bits, its access ACL and its SELinux label, receives the
//   picture, and is renamed over the old name. Set-ID bits are never carried
//   over: a picture is no program, and a directory's owner could otherwise have
//   root make a set-ID program of their choosing. User extended attributes are
//   not carried over either: they describe the old content.
// - A name that leads nowhere gets a new file made with mode 0666 by O_CREAT and
//   O_EXCL, so the umask and a default ACL apply as to any new file. Through a
//   dangling link, the opening makes the link's target, empty, as a shell
//   redirection would; that is then replaced the same way.
// - A device, a FIFO or a pipe (behind /dev/stdout, say) is written straight
//   through. A regular file that no name reaches any more is not written at
//   all: the picture would be lost.
//
// With a record of the run's results, the file a name leads to is looked up in
// it, and the new file's rename is made under the record's lock, right after
// the name is seen to lead where it led before: two writers of one run cannot
// both pass, whatever names the file system takes for one.
//
// While a temporary file exists, an interrupt is held (platform/process.h).
#include "image/replace_file.h"

#include "image/picture_file.h"
#include "image/temp_name.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

#ifdef O_PATH
// A directory to work in by descriptor, with no access asked of it.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;
// A replacement's new file until it has the old one's owner, ACL and mode: no
// one but its maker may open it, and so read through that later what it holds.
constexpr mode_t private_file_mode = 0600;
// rwx for owner, group and others; neither the set-ID bits nor the sticky bit.
constexpr mode_t permission_bits = 0777;
// The longest name a directory entry may have (NAME_MAX), and its terminating zero.
constexpr std::size_t name_capacity = 256;
// The old file left its name while a run looked at it: another run replaced
// it, say. The run then starts over, a few times, from the name.
constexpr int file_moved = -100;
constexpr int max_name_attempts = 8;
#ifdef __linux__
// The largest extended attribute the kernel stores: room for any ACL.
constexpr std::size_t attribute_capacity = XATTR_SIZE_MAX;
constexpr const char *acl_attribute = "system.posix_acl_access";
constexpr const char *label_attribute = "security.selinux";
#endif

static_assert(file_moved != output_is_input && file_moved != output_is_result &&
                  file_moved != output_is_gone,
              "each answer its own value");

// One file named as a directory descriptor and a name in that directory.
struct place {
  int directory;
  bool owned; // opened here, so closed here
  char name[name_capacity];
  // How a message names the directory: empty for the one the name itself is
  // in; else the path the system gave.
  char directory_name[path_capacity];
};

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

file_identity identity_of(const struct stat &status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool is_same_file(const struct stat &status, const file_identity *identity) {
  return identity != nullptr && identity_of(status).device == identity->device &&
         identity_of(status).file == identity->file;
}

bool is_result(result_record *record, const struct stat &status) {
  if (record == nullptr) {
    return false;
  }
  const std::lock_guard<std::mutex> hold(record->lock);
  return record_holds(*record, identity_of(status));
}

void close_place(place &where) {
  if (where.owned) {
    close(where.directory);
  }
  where.owned = false;
  where.directory = -1;
}

// The directory that `path`, relative to `base`, names its file in, opened
// unless it is `base` itself, and the file's name. 0 or an errno value.
int open_place(int base, const char *path, place &where) {
  where.directory = base;
  where.owned = false;
  where.directory_name[0] = '\0';
  const char *slash = std::strrchr(path, '/');
  const char *name = slash == nullptr ? path : slash + 1;
  const std::size_t name_length = std::strlen(name);
  if (name_length == 0) {
    return path[0] == '\0' ? ENOENT : EISDIR;
  }
  if (name_length >= name_capacity) {
    return ENAMETOOLONG;
  }
  std::memcpy(where.name, name, name_length + 1);
  if (slash == nullptr) {
    return 0;
  }
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (length >= path_capacity) {
    return ENAMETOOLONG;
  }
  char directory[path_capacity];
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  where.directory = openat(base, directory, directory_flags);
  if (where.directory < 0) {
    return errno;
  }
  where.owned = true;
  return 0;
}

// Where the system says the open file `target` is: a path from the root.
// Linux keeps it for every open file, and so does macOS; elsewhere only a
// name from the working directory can be resolved. 0 or an errno value.
int system_path(int target, int base, const char *name, char (&found)[path_capacity]) {
#if defined(__linux__)
  static_cast<void>(base);
  static_cast<void>(name);
  char fd_link[32];
  std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", target);
  const ssize_t length = readlink(fd_link, found, sizeof found);
  if (length < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(length) >= sizeof found) {
    return ENAMETOOLONG;
  }
  found[length] = '\0';
  return found[0] == '/' ? 0 : ENOENT;
#elif defined(F_GETPATH)
  static_cast<void>(base);
  static_cast<void>(name);
  return fcntl(target, F_GETPATH, found) == 0 ? 0 : errno;
#else
  static_cast<void>(target);
  if (base != AT_FDCWD) {
    return ENOTSUP;
  }
  return realpath(name, found) != nullptr ? 0 : errno;
#endif
}

// The directory and name of the regular file `target`, reached through `name`
// (`named`: what the name itself is, unfollowed). Mostly the name is the file
// itself; through a link, the system tells where the file is. Either way the
// place must hold that very file: if it does not, the file was moved or
// replaced meanwhile, and the answer is file_moved.
int find_place(int base, const char *name, const struct stat &named, int target,
               const struct stat &reached, place &where) {
  if (!S_ISLNK(named.st_mode)) {
    if (!same_file(named, reached)) {
      return file_moved;
    }
    if (const int error = open_place(base, name, where)) {
      return error;
    }
    // A directory on the way was opened again: it must be the one seen.
    struct stat there {};
    if (where.owned && (fstatat(where.directory, where.name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !same_file(there, reached))) {
      return file_moved;
    }
    return 0;
  }
  char path[path_capacity];
  if (const int error = system_path(target, base, name, path)) {
    return error;
  }
  if (const int error = open_place(base, path, where)) {
    return error;
  }
  struct stat there {};
  if (fstatat(where.directory, where.name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? file_moved : errno;
  }
  if (!same_file(there, reached)) {
    return file_moved;
  }
  const char *slash = std::strrchr(path, '/');
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(where.directory_name, path, length);
  where.directory_name[length] = '\0';
  return 0;
}

// What a shell redirection does with what it opened: empty a regular file,
// write.
int write_through(int target, const struct stat &reached, const raw_image &image) {
  if (const int refused = begin_direct_write()) {
    end_direct_write();
    return refused;
  }
  const int out = dup(target);
  std::FILE *file = nullptr;
  int error = 0;
  if (out < 0 || (S_ISREG(reached.st_mode) && ftruncate(out, 0) != 0) ||
      (file = fdopen(out, "wb")) == nullptr) {
    error = errno;
    if (out >= 0) {
      close(out);
    }
  } else {
    error = put_picture(file, image);
  }
  end_direct_write();
  return error;
}

// Letters for temporary names: the system's randomness once a thread, then
// SplitMix64 from it, so that a name costs no call of the system.
int random_letters(char (&letters)[temp_letters + 1]) {
  thread_local std::uint64_t state = 0;
  thread_local bool seeded = false;
  if (!seeded) {
    if (getentropy(&state, sizeof state) != 0) {
      return errno;
    }
    seeded = true;
  }
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
  mixed ^= mixed >> 31;
  temp_letters_from(mixed, letters);
  return 0;
}

// A new, empty file under an unused name in the directory, with `mode`.
int make_temp(const place &where, mode_t mode, char (&temp)[name_capacity], int &descriptor) {
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    char letters[temp_letters + 1];
    if (const int error = random_letters(letters)) {
      return error;
    }
    std::snprintf(temp, sizeof temp, "%s%s%s", temp_prefix, letters, temp_suffix);
    descriptor =
        openat(where.directory, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

#ifdef __linux__
// Whether files may carry an SELinux label that the policy looks at: where it
// is off, reading each old file's label is a call for nothing.
bool labels_in_use() {
  static const bool in_use = access("/sys/fs/selinux/enforce", F_OK) == 0;
  return in_use;
}

// The old file's access ACL, or none if it has none: the new file may have
// inherited one from the directory's default ACL. `copied`: the old one was
// set, and with it the permission bits.
int copy_acl(int old, int descriptor, char (&value)[attribute_capacity], bool &copied) {
  const ssize_t length = fgetxattr(old, acl_attribute, value, sizeof value);
  if (length >= 0) {
    copied = true;
    return fsetxattr(descriptor, acl_attribute, value, static_cast<std::size_t>(length), 0) == 0
               ? 0
               : errno;
  }
  if (errno != ENODATA && errno != ENOTSUP) {
    return errno;
  }
  return fremovexattr(descriptor, acl_attribute) == 0 || errno == ENODATA || errno == ENOTSUP
             ? 0
             : errno;
}

// Where the policy refuses the old label, the new file keeps the one the
// directory gave it.
void copy_label(int old, int descriptor, char (&value)[attribute_capacity]) {
  const ssize_t length = fgetxattr(old, label_attribute, value, sizeof value);
  if (length > 0) {
    static_cast<void>(
        fsetxattr(descriptor, label_attribute, value, static_cast<std::size_t>(length), 0));
  }
}
#endif

// Gives the new file (`made`: as it was made, 0600) the old one's owner and
// group, access ACL, permission bits and SELinux label. Each step leaves the
// file open to no more users than the old one: the ACL is set while the mode
// still shuts out group and others, and carries the old mode's bits with it
// (its mask is the old group bits); only a file with no ACL of its own is then
// given the old mode.
int take_identity(int descriptor, const struct stat &made, int old, const struct stat &status) {
  // Best effort: only root may give a file away, and others only to a group
  // they are in; failing both, the new file is the runner's, as any they make.
  if (made.st_uid != status.st_uid || made.st_gid != status.st_gid) {
    const bool given = fchown(descriptor, status.st_uid, status.st_gid) == 0 ||
                       fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) == 0;
    static_cast<void>(given);
  }
  bool mode_set = false;
#ifdef __linux__
  // One buffer for both attributes, the kernel's largest.
  static thread_local char value[attribute_capacity];
  if (const int error = copy_acl(old, descriptor, value, mode_set)) {
    return error;
  }
#endif
  if (!mode_set && (made.st_mode & 07777) != (status.st_mode & permission_bits) &&
      fchmod(descriptor, status.st_mode & permission_bits) != 0) {
    return errno;
  }
#ifdef __linux__
  if (labels_in_use()) {
    copy_label(old, descriptor, value);
  }
#else
  static_cast<void>(old);
#endif
  return 0;
}

void name_leftover(const place &where, const char *temp, write_leftover &leftover) {
  // Only for a message; where the directory makes it too long, the name alone.
  const bool here = where.directory_name[0] == '\0';
  const int length =
      std::snprintf(leftover.path, sizeof leftover.path, "%s%s%s", here ? "" : where.directory_name,
                    here || std::strcmp(where.directory_name, "/") == 0 ? "" : "/", temp);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof leftover.path) {
    std::snprintf(leftover.path, sizeof leftover.path, "%s", temp);
  }
}

// Renames the temporary file over the name, where the name still leads to the
// old file (`old`: null when there was none). With a record, under its lock:
// a file of the run's there refuses, and the new file joins the record.
int put_in_place(const place &where, const char *temp, const struct stat *old,
                 const struct stat &made, result_record *record) {
  if (record == nullptr) {
    return renameat(where.directory, temp, where.directory, where.name) == 0 ? 0 : errno;
  }
  const std::lock_guard<std::mutex> hold(record->lock);
  struct stat now {};
  if (fstatat(where.directory, where.name, &now, AT_SYMLINK_NOFOLLOW) == 0) {
    if (record_holds(*record, identity_of(now))) {
      return output_is_result;
    }
    if (old == nullptr || !same_file(now, *old)) {
      return file_moved;
    }
  } else if (errno != ENOENT) {
    return errno;
  } else if (old != nullptr) {
    return file_moved;
  }
  if (renameat(where.directory, temp, where.directory, where.name) != 0) {
    return errno;
  }
  return record_add(*record, identity_of(made)) ? 0 : ENOMEM;
}

// What the new file is, in `made`, once it has the identity of `old` (-1:
// none), which is then closed either way.
int become_new(int descriptor, struct stat &made, int &old, const struct stat &old_status) {
  int error = fstat(descriptor, &made) != 0 ? errno : 0;
  if (old >= 0) {
    if (error == 0) {
      error = take_identity(descriptor, made, old, old_status);
    }
    close(old);
    old = -1;
  }
  return error;
}

// Writes the picture to a new file beside the one at `where` and renames it
// over that. `old` is the old file, open, whose identity the new one takes; -1
// when the name is new. It is closed once it has given that, so that the
// rename, not a later close, lets the file go.
int replace(const place &where, int &old, const struct stat &old_status, const raw_image &image,
            result_record *record, write_leftover &leftover) {
  const bool had_old = old >= 0;
  char temp[name_capacity];
  int descriptor = -1;
  int error = begin_temporary_file();
  if (error == 0) {
    error = make_temp(where, had_old ? private_file_mode : new_file_mode, temp, descriptor);
  }
  if (error == 0) {
    struct stat made {};
    error = become_new(descriptor, made, old, old_status);
    std::FILE *file = error == 0 ? fdopen(descriptor, "wb") : nullptr;
    if (file != nullptr) {
      error = put_picture(file, image);
    } else {
      error = error != 0 ? error : errno;
      close(descriptor);
    }
    if (error == 0 && temporary_file_interrupted()) {
      error = EINTR;
    }
    if (error == 0) {
      error = put_in_place(where, temp, had_old ? &old_status : nullptr, made, record);
    }
    // A file that is not there (moved away by the directory's owner) is not
    // left behind.
    if (error != 0 && unlinkat(where.directory, temp, 0) != 0 && errno != ENOENT) {
      leftover.error = errno;
      name_leftover(where, temp, leftover);
    }
  }
  end_temporary_file();
  return error;
}

// Writes to what the kernel opened for `name`; `named`: what the name itself
// is, unfollowed.
int write_to(int base, const char *name, const struct stat &named, int &target,
             const raw_image &image, const file_identity *input, result_record *record,
             write_leftover &leftover) {
  struct stat reached {};
  if (fstat(target, &reached) != 0) {
    return errno;
  }
  if (is_same_file(reached, input)) {
    return output_is_input;
  }
  if (is_result(record, reached)) {
    return output_is_result;
  }
  const bool through_link = S_ISLNK(named.st_mode);
  // A file opened by its own name and gone already was replaced meanwhile;
  // only a link (/dev/stdout, say) leads to a file that had no name.
  if (S_ISREG(reached.st_mode) && reached.st_nlink == 0 && !through_link) {
    return file_moved;
  }
  // A file no name reaches (a deleted file behind /dev/stdout, say, which an
  // earlier result replaced by its name) would take the picture where no one
  // finds it.
  if (S_ISREG(reached.st_mode) && reached.st_nlink == 0) {
    return output_is_gone;
  }
  if (!S_ISREG(reached.st_mode)) {
    // Nothing with a name to replace.
    return write_through(target, reached, image);
  }
  place where{};
  int error = find_place(base, name, named, target, reached, where);
  if (error == 0) {
    error = replace(where, target, reached, image, record, leftover);
  }
  close_place(where);
  return error;
}

int write_once(int base, const char *name, const raw_image &image, const file_identity *input,
               result_record *record, write_leftover &leftover) {
  struct stat named {};
  if (fstatat(base, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      return errno;
    }
    // Nothing there: a new file under this very name.
    place where{};
    int error = open_place(base, name, where);
    int none = -1;
    if (error == 0) {
      error = replace(where, none, named, image, record, leftover);
    }
    close_place(where);
    return error;
  }
  // Not emptied, unlike a redirection's file: a regular file is replaced. A
  // FIFO waits here for its reader, as it would for the shell.
  int target = openat(base, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_file_mode);
  if (target < 0) {
    return errno;
  }
  const int error = write_to(base, name, named, target, image, input, record, leftover);
  if (target >= 0) {
    close(target);
  }
  return error;
}

} // namespace

int write_raw_image(directory_handle directory, const char *name, const raw_image &image,
                    const file_identity *input, result_record *record, write_leftover &leftover) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  const auto base = static_cast<int>(directory.value);
  int error = file_moved;
  for (int attempt = 0; attempt < max_name_attempts && error == file_moved; ++attempt) {
    error = write_once(base, name, image, input, record, leftover);
  }
  // Still moving after as many tries: someone keeps swapping the name.
  return error == file_moved ? EAGAIN : error;
}
