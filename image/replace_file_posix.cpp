// Replacing the output on POSIX systems.
//
// The name is opened as a shell redirection `> name` opens it, only not
// emptied: by the kernel, which follows the links and applies its refusals
// (permissions, loops, protected_symlinks, protected_regular, protected_fifos).
// This code never reads a symbolic link. What the kernel reached is checked
// against the input, and then:
//
// - A regular file is replaced whole, by a folder descriptor and a name checked
//   to lead to that very file: a new file in the same folder takes the old
//   one's owner and group (where the system allows it: always as root), its
//   permission bits, its access ACL and its SELinux label, receives the
//   picture, and is renamed over the old name. Set-ID bits are never carried
//   over: a picture is no program, and a folder's owner could otherwise have
//   root make a set-ID program of their choosing. User extended attributes are
//   not carried over either: they describe the old content.
// - A name that leads nowhere gets a new file made with mode 0666 by O_CREAT and
//   O_EXCL, so the umask and a default ACL apply as to any new file. Through a
//   dangling link, the opening makes the link's target, empty, as a shell
//   redirection would; that is then replaced the same way.
// - Anything else (a device, a FIFO, the pipe or the deleted file behind
//   /dev/stdout) is written straight through.
//
// While a temporary file exists, every signal that would end the process from
// outside is held. One that came meanwhile has the temporary file removed
// instead of renamed, and then ends the process as it would have. A signal
// the process ignores, catches or has blocked itself changes nothing.
#include "image/replace_file.h"

#include "image/picture_file.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#ifdef O_PATH
// A folder to work in by descriptor, with no access asked of it.
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr mode_t new_file_mode = 0666;
// rwx for owner, group and others; neither the set-ID bits nor the sticky bit.
constexpr mode_t permission_bits = 0777;
// The longest name a folder entry may have (NAME_MAX), and its terminating zero.
constexpr std::size_t name_capacity = 256;
// "vemdo-" and eight letters and ".tmp": short, so that any name the system
// accepts can be replaced, and not ending in ".256".
constexpr const char *temp_prefix = "vemdo-";
constexpr const char *temp_suffix = ".tmp";
constexpr int temp_letters = 8;
constexpr const char *temp_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int max_temp_attempts = 100;
// The old file left its name while a run looked at it: another run replaced
// it, say. The run then starts over, a few times, from the name.
constexpr int file_moved = -2;
constexpr int max_name_attempts = 8;
#ifdef __linux__
// Room for an ACL of some two thousand entries.
constexpr std::size_t attribute_capacity = 16384;
constexpr const char *acl_attribute = "system.posix_acl_access";
constexpr const char *label_attribute = "security.selinux";
#endif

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
// Returns 0 or an errno value.
int system_path(int target, const char *name, char (&found)[path_capacity]) {
#ifdef __linux__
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
#else
  static_cast<void>(target);
  return realpath(name, found) != nullptr ? 0 : errno;
#endif
}

// The folder and name of the regular file `target`, reached through `name`.
// Mostly `name` is the file itself; through a link, the system tells where the
// file is. Either way the place must hold that very file: if it does not, the
// file was moved or replaced meanwhile, and the answer is file_moved.
int find_place(const char *name, int target, const struct stat &reached, place &where) {
  if (open_place_of(name, reached, where)) {
    return 0;
  }
  char path[path_capacity];
  if (const int error = system_path(target, name, path)) {
    return error;
  }
  return open_place_of(path, reached, where) ? 0 : file_moved;
}

// What a shell redirection does with what it opened: empty a regular file,
// write.
int write_through(int target, const struct stat &reached, const raw_image &image) {
  const int out = dup(target);
  std::FILE *file = nullptr;
  if (out < 0 || (S_ISREG(reached.st_mode) && ftruncate(out, 0) != 0) ||
      (file = fdopen(out, "wb")) == nullptr) {
    const int error = errno;
    if (out >= 0) {
      close(out);
    }
    return error;
  }
  return put_picture(file, image);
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
// ACL and SELinux label, in that order: the ACL's mask must outlast the mode's
// group bits.
int take_identity(int descriptor, int old, const struct stat &status) {
  // Best effort: only root may give a file away, and others only to a group
  // they are in; failing both, the new file is the runner's, as any they make.
  const bool given = fchown(descriptor, status.st_uid, status.st_gid) == 0 ||
                     fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) == 0;
  static_cast<void>(given);
  if (fchmod(descriptor, status.st_mode & permission_bits) != 0) {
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

void name_leftover(const place &where, const char *temp, write_leftover &leftover) {
  // Only for a message; where the folder makes it too long, the name alone.
  const bool here = std::strcmp(where.folder_name, ".") == 0;
  const int length = std::snprintf(leftover.path, sizeof leftover.path, "%s%s%s",
                                   here ? "" : where.folder_name, here ? "" : "/", temp);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof leftover.path) {
    std::snprintf(leftover.path, sizeof leftover.path, "%s", temp);
  }
}

// Writes the picture to a new file beside the one at `where` and renames it
// over that. `old` is the old file, open, whose identity the new one takes; -1
// when the name is new.
int replace(const place &where, int old, const struct stat &old_status, const raw_image &image,
            write_leftover &leftover) {
  char temp[name_capacity];
  int descriptor = -1;
  int error = begin_temporary_file();
  if (error == 0) {
    error = make_temp(where, temp, descriptor);
  }
  if (error == 0) {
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
    if (error == 0 && temporary_file_interrupted()) {
      error = EINTR;
    }
    if (error == 0 && renameat(where.folder, temp, where.folder, where.name) != 0) {
      error = errno;
    }
    // A file that is not there (moved away by the folder's owner) is not left behind.
    if (error != 0 && unlinkat(where.folder, temp, 0) != 0 && errno != ENOENT) {
      leftover.error = errno;
      name_leftover(where, temp, leftover);
    }
  }
  end_temporary_file();
  return error;
}

// Writes to what the kernel opened for `name`; `through_link`: the name is a
// symbolic link.
int write_to(int target, const char *name, bool through_link, const raw_image &image,
             const file_identity *input, write_leftover &leftover) {
  struct stat reached {};
  if (fstat(target, &reached) != 0) {
    return errno;
  }
  if (is_file(reached, input)) {
    return output_is_input;
  }
  // A file opened by its own name and gone already was replaced meanwhile;
  // only a link (/dev/stdout, say) leads to a file that had no name.
  if (S_ISREG(reached.st_mode) && reached.st_nlink == 0 && !through_link) {
    return file_moved;
  }
  if (!S_ISREG(reached.st_mode) || reached.st_nlink == 0) {
    // Nothing with a name to replace.
    return write_through(target, reached, image);
  }
  place where{};
  int error = find_place(name, target, reached, where);
  if (error == 0) {
    error = replace(where, target, reached, image, leftover);
  }
  close_place(where);
  return error;
}

int write_once(const char *name, const raw_image &image, const file_identity *input,
               write_leftover &leftover) {
  struct stat status {};
  if (fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      return errno;
    }
    // Nothing there: a new file under this very name.
    place where{};
    int error = open_place(name, where);
    if (error == 0) {
      error = replace(where, -1, status, image, leftover);
    }
    close_place(where);
    return error;
  }
  // Not emptied, unlike a redirection's file: a regular file is replaced. A
  // FIFO waits here for its reader, as it would for the shell.
  const int target = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_file_mode);
  if (target < 0) {
    return errno;
  }
  const int error = write_to(target, name, S_ISLNK(status.st_mode), image, input, leftover);
  close(target);
  return error;
}

} // namespace

int write_raw_image(const char *name, const raw_image &image, const file_identity *input,
                    write_leftover &leftover) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  int error = file_moved;
  for (int attempt = 0; attempt < max_name_attempts && error == file_moved; ++attempt) {
    error = write_once(name, image, input, leftover);
  }
  // Still moving after as many tries: someone keeps swapping the name.
  return error == file_moved ? EAGAIN : error;
}

