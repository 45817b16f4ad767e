// A replacement's temporary file on POSIX systems: made beside the file it
// replaces, written, and then either renamed over that by the caller or
// removed. While it exists an interrupt is held (platform/process.h), so that
// no signal leaves it behind.
//
// Calling sequence:
//   temp_file temp;
//   int error = begin_temp_file(where, mode, temp); // end_temp_file follows, made or not
//   ... give the new file its identity, through temp.file.fd ...
//   if (error == 0) error = write_temp_file(temp, content);  // closes it
//   if (error == 0) error = ... renameat(where.directory, temp.name, ...) ...
//   if (error != 0) remove_temp_file(where, temp, leftover);
//   end_temp_file(temp);                                // a held interrupt takes effect
#pragma once

#include "image/file_bytes.h"
#include "image/replace_file.h"
#include "image/replace_place_posix.h"

#include <sys/types.h>

struct temp_file {
  char name[name_capacity]; // in the place's directory
  descriptor file;
  bool made = false;
};

// Makes a new, empty file with `mode` under an unused random name in the
// place's directory, "vemdo-XXXXXXXX.tmp". 0 or an errno value (ECANCELED:
// writes are being stopped).
[[nodiscard]] int begin_temp_file(const place &where, mode_t mode, temp_file &temp);

// Writes the content with write(2) and closes the file; a close's error counts.
[[nodiscard]] int write_temp_file(temp_file &temp, file_bytes content);

// Removes the file after a failure; one that cannot be removed is named in
// `leftover`. One that is gone already (moved away by the directory's owner)
// is no leftover.
void remove_temp_file(const place &where, temp_file &temp, write_leftover &leftover);

void end_temp_file(temp_file &temp);

// Writes the content to an open descriptor, all of it: 0 or an errno value.
[[nodiscard]] int write_content(int descriptor, file_bytes content);
