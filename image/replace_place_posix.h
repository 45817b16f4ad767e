// Finding the place of a replacement on POSIX systems: the directory, open,
// and the name in it, of the file a result's name leads to. What the name
// leads to is what the kernel opened for it; a name through a link is then
// placed where the system says the opened file is (/proc/self/fd on Linux,
// F_GETPATH on macOS, realpath(3) of the name elsewhere), never by reading
// the link's text. A place is only given when it holds that very file.
#pragma once

#include "image/descriptor_posix.h"
#include "image/replace_file.h"
#include "platform/file_status_posix.h"

#include <cstddef>

// The longest name a directory entry may have (NAME_MAX), and its terminating zero.
constexpr std::size_t name_capacity = 256;

// How a step of a replacement ended. `moved`: the file left its name while
// the run looked at it (another run replaced it, say): the run starts over
// from the name.
struct step {
  write_outcome outcome;
  bool moved = false;
};

inline step failed(int error) { return {{error, write_refusal::none}, false}; }
inline step refused(write_refusal why) { return {{0, why}, false}; }
inline step file_moved() { return {{}, true}; }
inline bool done(const step &s) { return !s.moved && written(s.outcome); }

// One file named as a directory descriptor and a name in that directory.
struct place {
  int directory = -1; // the caller's, or `owned`
  descriptor owned;
  char name[name_capacity];
  // How a message names the directory: empty for the one the name itself is
  // in; else the path the system gave.
  char directory_name[path_capacity];
  // The directory is the caller's, which was seen to have no default ACL.
  bool no_default_acl = false;
};

// The directory that `path`, relative to `base`, names its file in, opened
// unless it is `base` itself, and the file's name. 0 or an errno value.
[[nodiscard]] int open_place(int base, const char *path, place &where);

// The place of the regular file open as `target` (`reached`), which `name`
// led to; `named` is what the name itself is, unfollowed.
[[nodiscard]] step find_place(int base, const char *name, const file_status &named, int target,
                              const file_status &reached, place &where);
