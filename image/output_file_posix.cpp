// Writing the output on POSIX systems.
//
// The name is opened by the kernel, which follows its links and applies its own
// refusals to them (permissions, loops, protected_symlinks); this code never
// reads a symbolic link. The file reached is then handled as a folder
// descriptor and a name in it, checked to be that very file, so a concurrent
// swap can at worst make a run replace a name, never write into a file that was
// not checked.
//
// - A regular file is replaced whole: a new file in the same folder takes the
//   old one's owner and group (where the system allows it: always as root), its
//   permission bits (set-ID bits only when owner and group were kept), its
//   access ACL and its SELinux label, receives the picture, and is renamed over
//   the old name. User extended attributes are not carried over: they describe
//   the old content.
// - A name that leads nowhere gets a new file made with mode 0666 by O_CREAT and
//   O_EXCL, so the umask and a default ACL apply as to any new file. Through a
//   dangling link, the kernel makes the link's target, as for a shell
//   redirection, and that is then replaced the same way.
// - Anything else (a device, a FIFO, the pipe or deleted file behind
//   /dev/stdout) is opened again through the kernel and written straight through.
//
// SIGINT, SIGTERM and SIGHUP are held while a temporary file exists. One that
// came meanwhile has the temporary file removed instead of renamed, and then
// ends the process as it would have. A signal the process ignores, or has
// blocked itself, changes nothing.
#include "image/output_file.h"
#include "image/raw_image.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

#ifdef O_PATH
// Walks and follows like any open, but asks for no access to the file itself.
constexpr int look_flags = O_PATH | O_CLOEXEC;
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int look_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;
constexpr mode_t permission_bits = 07777;
// The longest name a folder entry may have (NAME_MAX), and its terminating zero.
constexpr std::size_t name_capacity = 256;
// "vemdo-" and eight letters and ".tmp": short, so that any name the system
// accepts can be replaced, and not ending in ".256".
constexpr const char *temp_prefix = "vemdo-";
constexpr const char *temp_suffix = ".tmp";
constexpr int temp_letters = 8;
constexpr const char *temp_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int max_temp_attempts = 100;
constexpr const int held_signals[] = {SIGINT, SIGTERM, SIGHUP};
#ifdef __linux__
// Room for an ACL of some two thousand entries.
constexpr std::size_t attribute_capacity = 16384;
constexpr const char *acl_attribute = "system.posix_acl_access";
constexpr const char *label_attribute = "security.selinux";
#endif

static_assert(path_capacity >= PATH_MAX, "a path the system resolves fits");

// One file named as a folder descriptor and a name in that folder.
struct place {
  int folder;
  char name[name_capacity];
  char folder_name[path_capacity]; // only to name a leftover file in a message
};

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_file(const struct stat &status, const file_identity *identity) {
  return identity != nullptr && static_cast<std::uint64_t>(status.st_dev) == identity->device &&
         static_cast<std::uint64_t>(status.st_ino) == identity->file;
}

void close_place(place &where) {
  if (where.folder >= 0) {
    close(where.folder);
    where.folder = -1;
  }
}

// Opens the folder that `path` names its file in, and keeps the file's name.
int open_place(const char *path, place &where) {
  where.folder = -1;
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
  const char *folder = ".";
  std::size_t folder_length = 1;
  if (slash != nullptr) {
    folder = path;
    folder_length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  }
  if (folder_length >= path_capacity) {
    return ENAMETOOLONG;
  }
  std::memcpy(where.folder_name, folder, folder_length);
  where.folder_name[folder_length] = '\0';
  where.folder = open(where.folder_name, folder_flags);
  return where.folder >= 0 ? 0 : errno;
}

// Opens the place of `path` and checks that the file there is `reached`.
bool open_place_of(const char *path, const struct stat &reached, place &where) {
  struct stat there {};
  if (open_place(path, where) == 0 &&
      fstatat(where.folder, where.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(there, reached)) {
    return true;
  }
  close_place(where);
  return false;
}

// Where the system says the open file `target` is: a path from the root.
// Linux keeps it for every open file; elsewhere the system resolves the name.
bool system_path(int target, const char *name, char (&found)[path_capacity]) {
#ifdef __linux__
  static_cast<void>(name);
  char fd_link[32];
  std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", target);
  const ssize_t length = readlink(fd_link, found, sizeof found - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof found - 1) {
    return false;
  }
  found[length] = '\0';
  return found[0] == '/';
#else
  static_cast<void>(target);
  return realpath(name, found) != nullptr;
#endif
}

// The folder and name of the regular file `target`, reached through `name`.
// Mostly `name` is the file itself; through a link, the system tells where the
// file is. Either way the place is checked to hold that very file.
bool find_place(const char *name, int target, const struct stat &reached, place &where) {
  if (open_place_of(name, reached, where)) {
    return true;
  }
  char path[path_capacity];
  return system_path(target, name, path) && open_place_of(path, reached, where);
}

// Opens `target` again, for writing, as the same file.
int reopen_for_writing(int target, const char *name, const struct stat &reached) {
  constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int out = -1;
#ifdef __linux__
  char fd_link[32];
  std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", target);
  out = open(fd_link, flags);
  if (out < 0 && errno != ENOENT) {
    return -1;
  }
#else
  static_cast<void>(target);
#endif
  if (out < 0) {
    // No /proc: the name again, which must still lead to the file checked.
    out = open(name, flags);
  }
  struct stat opened {};
  if (out >= 0 && (fstat(out, &opened) != 0 || !same_file(opened, reached))) {
    close(out);
    errno = EAGAIN;
    return -1;
  }
  return out;
}

// What a shell redirection does: open, empty a regular file, write.
int write_through(int target, const char *name, const struct stat &reached,
                  const raw_image &image) {
  const int out = reopen_for_writing(target, name, reached);
  if (out < 0) {
    return errno;
  }
  std::FILE *file = nullptr;
  if ((S_ISREG(reached.st_mode) && ftruncate(out, 0) != 0) ||
      (file = fdopen(out, "wb")) == nullptr) {
    const int error = errno;
    close(out);
    return error;
  }
  return put_picture(file, image);
}

void hold_signals(sigset_t &previous) {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : held_signals) {
    sigaddset(&held, signal);
  }
  pthread_sigmask(SIG_BLOCK, &held, &previous);
}

// True when a held signal has come that ends the process once let through.
bool interrupted(const sigset_t &previous) {
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return false;
  }
  for (const int signal : held_signals) {
    struct sigaction action {};
    if (sigismember(&pending, signal) == 1 && sigismember(&previous, signal) == 0 &&
        sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
      return true;
    }
  }
  return false;
}

// A new, empty file under an unused name in the folder, made as any new file is.
int make_temp(const place &where, char (&temp)[name_capacity], int &descriptor) {
  const std::size_t alphabet_size = std::strlen(temp_alphabet);
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    unsigned char random[temp_letters];
    if (getentropy(random, sizeof random) != 0) {
      return errno;
    }
    char letters[temp_letters + 1];
    for (int k = 0; k < temp_letters; ++k) {
      letters[k] = temp_alphabet[random[k] % alphabet_size];
    }
    letters[temp_letters] = '\0';
    std::snprintf(temp, sizeof temp, "%s%s%s", temp_prefix, letters, temp_suffix);
    descriptor = openat(where.folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        new_file_mode);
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
// The old file's access ACL, or none if it has none: the new file may have
// inherited one from the folder's default ACL.
int copy_acl(int old, int descriptor) {
  char value[attribute_capacity];
  const ssize_t length = fgetxattr(old, acl_attribute, value, sizeof value);
  if (length >= 0) {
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
// folder gave it.
void copy_label(int old, int descriptor) {
  char value[attribute_capacity];
  const ssize_t length = fgetxattr(old, label_attribute, value, sizeof value);
  if (length > 0) {
    static_cast<void>(
        fsetxattr(descriptor, label_attribute, value, static_cast<std::size_t>(length), 0));
  }
}
#endif

// Gives the new file the old one's owner and group, permission bits, access
// ACL and SELinux label, in that order: a change of owner clears set-ID bits,
// and the ACL's mask must outlast the mode's group bits.
int take_identity(int descriptor, int old, const struct stat &status) {
  // Best effort: only root may give a file away, and others only to a group
  // they are in.
  if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
    static_cast<void>(fchown(descriptor, static_cast<uid_t>(-1), status.st_gid));
  }
  struct stat now {};
  if (fstat(descriptor, &now) != 0) {
    return errno;
  }
  mode_t mode = status.st_mode & permission_bits;
  // A set-ID program must not change hands.
  if (now.st_uid != status.st_uid || now.st_gid != status.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (fchmod(descriptor, mode) != 0) {
    return errno;
  }
#ifdef __linux__
  if (const int error = copy_acl(old, descriptor)) {
    return error;
  }
  copy_label(old, descriptor);
#else
  static_cast<void>(old);
#endif
  return 0;
}

// Writes the picture to a new file beside the one at `where` and renames it
// over that. `old` is the old file, open, whose identity the new one takes; -1
// when the name is new.
int replace(const place &where, int old, const struct stat &old_status, const raw_image &image,
            const sigset_t &previous, write_leftover &leftover) {
  char temp[name_capacity];
  int descriptor = -1;
  int error = make_temp(where, temp, descriptor);
  if (error != 0) {
    return error;
  }
  if (old >= 0) {
    error = take_identity(descriptor, old, old_status);
  }
  std::FILE *file = error == 0 ? fdopen(descriptor, "wb") : nullptr;
  if (file != nullptr) {
    error = put_picture(file, image);
  } else {
    error = error != 0 ? error : errno;
    close(descriptor);
  }
  if (error == 0 && interrupted(previous)) {
    error = EINTR;
  }
  if (error == 0 && renameat(where.folder, temp, where.folder, where.name) != 0) {
    error = errno;
  }
  if (error != 0 && unlinkat(where.folder, temp, 0) != 0) {
    leftover.error = errno;
    // Only for a message; where the folder makes it too long, the name alone.
    const bool here = std::strcmp(where.folder_name, ".") == 0;
    const int length = std::snprintf(leftover.path, sizeof leftover.path, "%s%s%s",
                                     here ? "" : where.folder_name, here ? "" : "/", temp);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof leftover.path) {
      std::snprintf(leftover.path, sizeof leftover.path, "%s", temp);
    }
  }
  return error;
}

// Writes to the file `target` (reached through `name`), which the kernel has
// opened; `made`: the kernel made it, empty, through a dangling link.
int write_to(int target, const char *name, bool made, const raw_image &image,
             const file_identity *input, const sigset_t &previous, write_leftover &leftover) {
  struct stat reached {};
  if (fstat(target, &reached) != 0) {
    return errno;
  }
  if (is_file(reached, input)) {
    return output_is_input;
  }
  place where{};
  if (!S_ISREG(reached.st_mode) || reached.st_nlink == 0 ||
      !find_place(name, target, reached, where)) {
    // Nothing with a name to replace: written through, and interruptible,
    // like a shell redirection.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return write_through(target, name, reached, image);
  }
  int error = 0;
  if (made) {
    error = replace(where, -1, reached, image, previous, leftover);
    struct stat there {};
    if (error != 0 && fstatat(where.folder, where.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(there, reached) && there.st_size == 0) {
      unlinkat(where.folder, where.name, 0);
    }
  } else {
    // Opening the old file for writing is the kernel's own answer to whether
    // it may be written (permissions, a read-only mount, protected_regular).
    // It is not written: it is only looked at, and then renamed over.
    const int old =
        openat(where.folder, where.name,
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode);
    struct stat status {};
    if (old < 0) {
      error = errno;
    } else if (fstat(old, &status) != 0 || !same_file(status, reached)) {
      error = EAGAIN;
    } else {
      error = replace(where, old, status, image, previous, leftover);
    }
    if (old >= 0) {
      close(old);
    }
  }
  close_place(where);
  return error;
}

int write_output(const char *name, const raw_image &image, const file_identity *input,
                 const sigset_t &previous, write_leftover &leftover) {
  bool made = false;
  int target = open(name, look_flags);
  if (target < 0) {
    if (errno != ENOENT) {
      return errno;
    }
    struct stat link {};
    if (fstatat(AT_FDCWD, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return errno;
      }
      // Nothing there: a new file under this very name.
      place where{};
      int error = open_place(name, where);
      if (error == 0) {
        error = replace(where, -1, link, image, previous, leftover);
      }
      close_place(where);
      return error;
    }
    target = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode);
    if (target < 0) {
      return errno;
    }
    made = true;
  }
  const int error = write_to(target, name, made, image, input, previous, leftover);
  close(target);
  return error;
}

} // namespace

void prepare_picture_io() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int identify_file(std::FILE *file, file_identity &identity) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) {
    return errno;
  }
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return 0;
}

int write_raw_image(const char *name, const raw_image &image, const file_identity *input,
                    write_leftover &leftover) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  sigset_t previous;
  hold_signals(previous);
  const int error = write_output(name, image, input, previous, leftover);
  // A signal held meanwhile takes effect here, once no temporary file is left.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

const char *describe_error(int error) { return std::strerror(error); }
