// The temporary file's life on POSIX systems. Its name takes no call of the
// system: the letters come from the system's randomness once a thread, then
// from SplitMix64.
#include "image/temp_file_posix.h"

#include "image/temp_name.h"
#include "platform/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Seeds this thread's state from getentropy on first use only; a failed seeding returns errno and
// leaves the state unseeded, so the next call tries again. Each call then advances the state and
// mixes it, and the mixed 64 bits become the letters. The state is thread_local, so threads need
// no lock.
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

// An empty directory name stands for the working directory, so the name goes alone, and "/" takes
// no second slash: "/" gives "/vemdo-x.tmp", "out" gives "out/vemdo-x.tmp".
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

} // namespace

int write_content(int descriptor, file_bytes content) {
  const unsigned char *next = content.data;
  std::size_t left = content.size;
  // write may take fewer bytes than asked, so the loop resumes where it stopped; a return of 0
  // would never advance, so it ends as EIO.
  while (left > 0) {
    const ssize_t wrote = write(descriptor, next, left);
    if (wrote < 0) {
      return errno;
    }
    if (wrote == 0) {
      return EIO;
    }
    next += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

int begin_temp_file(const place &where, mode_t mode, temp_file &temp) {
  if (const int refused = begin_temporary_file()) {
    return refused;
  }
  // O_EXCL fails with EEXIST when the name is taken, and a fresh name is drawn; any other error
  // ends at once. O_NOFOLLOW keeps a link at the name from being followed.
  for (int attempt = 0; attempt < max_temp_attempts; ++attempt) {
    char letters[temp_letters + 1];
    if (const int error = random_letters(letters)) {
      return error;
    }
    std::snprintf(temp.name, sizeof temp.name, "%s%s%s", temp_prefix, letters, temp_suffix);
    temp.file = descriptor(openat(where.directory, temp.name,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (temp.file.is_open()) {
      // Marks the file as ours, so that remove_temp_file unlinks only a file this call created.
      temp.made = true;
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

int write_temp_file(temp_file &temp, file_bytes content) {
  int error = write_content(temp.file.fd, content);
  // A file system that defers its writes reports their failure here.
  if (temp.file.reset() != 0 && error == 0) {
    error = errno;
  }
  return error;
}

void remove_temp_file(const place &where, temp_file &temp, write_leftover &leftover) {
  temp.file.reset();
  if (temp.made && unlinkat(where.directory, temp.name, 0) != 0 && errno != ENOENT) {
    leftover.error = errno;
    name_leftover(where, temp.name, leftover);
  }
  // Cleared so that a second call never unlinks the name again, when it may be another file's by
  // then.
  temp.made = false;
}

// Closes the file in case write_temp_file was never reached.
void end_temp_file(temp_file &temp) {
  temp.file.reset();
  end_temporary_file();
}
