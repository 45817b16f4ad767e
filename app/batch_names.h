// vemdo-batch's names: where they come from (the command line, or a list of
// NUL-ended names read as the run goes), and where each one's result goes in
// the target directory. A name on the command line has no length but the
// system's; one in a list is refused once it passes any path's length, so
// that a list costs no memory in proportion to its names.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct name_source {
  // From the command line...
  const char *const *operands = nullptr;
  std::size_t operand_count = 0;
  std::size_t next_operand = 0;
  // ...or from a list, whose names are counted for messages.
  std::FILE *list = nullptr;
  long long listed = 0;
};

enum class name_read {
  name,       // the next name
  end,        // no more
  empty_name, // an empty name in the list, which names no file
  too_long,   // a name in the list of path_capacity bytes or more: `name`
              // holds its first path_capacity bytes, the rest is skipped
  read_error, // the list could not be read further: `error` says why
};

// The next name into `name`. A list's last name needs no NUL after it.
name_read next_name(name_source &source, std::string &name, int &error);

// The names in a list file, counted ahead for the progress line; -1 when the
// list cannot be read twice (a pipe, standard input).
long long count_listed(std::FILE *list);

enum class result_path_check {
  fits,             // `directories` and `name` say where the result goes
  leaves_directory, // --parents, and a ".." in the name would lead out of DIR
  not_a_file,       // `name` would name no file of its own (why_not_own_file)
  not_a_directory,  // nor would the last of `directories` name a directory
};

// Where `input`'s result goes in the target directory: the directories under
// it (with --parents, the input's own, without its root and "." parts; else
// none) and the file's name, the input's base name.
result_path_check result_path(const std::string &input, bool parents,
                              std::vector<std::string> &directories, std::string &name);

// Opens the directory that `directories` lead to under `target`, one name at
// a time and never through a link (ELOOP), making those that are missing
// where `make` says so. 0, or an error value with `failed` the number of
// parts that were entered before. The caller closes `directory` unless it is
// `target`.
[[nodiscard]] int enter_result_directory(directory_handle target,
                                         const std::vector<std::string> &directories,
                                         directory_handle &directory, std::size_t &failed,
                                         bool make = true);
