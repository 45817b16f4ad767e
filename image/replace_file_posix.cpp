// Replacing the output on POSIX systems.
//
// The name is opened as a shell redirection `> name` opens it, only not
// emptied: by the kernel, which follows the links and applies its refusals
// (permissions, loops, protected_symlinks, protected_regular, protected_fifos).
// What the kernel reached is checked against the input and the run's record,
// and then:
//
// - A regular file is replaced whole, at the place found for it
//   (replace_place_posix.h): a new file beside it (temp_file_posix.h) takes
//   the old one's identity (carry_identity_posix.h), receives the picture, and
//   is renamed over the old name.
// - A name that leads nowhere gets a new file made with mode 0666 by O_CREAT
//   and O_EXCL, so the umask and a default ACL apply as to any new file.
//   Through a dangling link, the opening makes the link's target, empty, as a
//   shell redirection would; that is then replaced the same way.
// - A device, a FIFO or a pipe (behind /dev/stdout, say) is written straight
//   through. A regular file that no name reaches any more is not written at
//   all: the picture would be lost.
//
// With a record of the run's results, the file a name leads to is looked up in
// it, and the new file's rename is made under the record's lock, right after
// the name is seen to lead where it led before: two writers of one run cannot
// both pass, whatever names the file system takes for one.
#include "image/replace_file.h"

#include "image/carry_identity_posix.h"
#include "image/replace_place_posix.h"
#include "image/temp_file_posix.h"
#include "platform/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

constexpr mode_t new_file_mode = 0666;
// A name whose file keeps moving: after as many starts, someone keeps
// swapping it.
constexpr int max_name_attempts = 8;

// What a shell redirection does with what it opened: write. Counted as a write
// in progress, so that a stopping run waits for it.
step write_through(int target, file_bytes content) {
  int error = begin_direct_write();
  if (error == 0) {
    error = write_content(target, content);
  }
  end_direct_write();
  return failed(error);
}

// Renames the temporary file over the name, where the name still leads to the
// old file (`old`: null when there was none). With a record, under its lock:
// a file of the run's there refuses, and the new file joins the record.
step put_in_place(const place &where, const char *temp, const file_status *old,
                  const file_status &made, result_record *record) {
  if (record == nullptr) {
    return failed(renameat(where.directory, temp, where.directory, where.name) == 0 ? 0 : errno);
  }
  const std::lock_guard<std::mutex> hold(record->lock);
  file_status now{};
  if (const int error = status_at(where.directory, where.name, false, now)) {
    if (error != ENOENT) {
      return failed(error);
    }
    if (old != nullptr) {
      return file_moved();
    }
  } else {
    if (record_holds(*record, now.identity)) {
      return refused(write_refusal::output_is_result);
    }
    if (old == nullptr || !same_file(now.identity, old->identity)) {
      return file_moved();
    }
  }
  if (renameat(where.directory, temp, where.directory, where.name) != 0) {
    return failed(errno);
  }
  return failed(record_add(*record, made.identity) ? 0 : ENOMEM);
}

// Writes the picture to a new file at `where` and renames it over the name.
// `old` is the old file, open, whose identity the new one takes (none when the
// name is new); it is closed once it has given that, so that the rename, not a
// later close, lets the file go.
step replace(const place &where, descriptor old, const file_status &old_status, file_bytes content,
             result_record *record, write_leftover &leftover) {
  const bool had_old = old.is_open();
  temp_file temp;
  file_status made{};
  int error = begin_temp_file(where, had_old ? replacement_mode : new_file_mode, temp);
  if (error == 0) {
    error = status_of(temp.file.fd, made);
  }
  if (error == 0 && had_old) {
    error = carry_identity(old.fd, old_status, temp.file.fd, made, where.no_default_acl);
  }
  old.reset();
  if (error == 0) {
    error = write_temp_file(temp, content);
  }
  if (error == 0 && temporary_file_interrupted()) {
    error = EINTR;
  }
  step result = failed(error);
  if (error == 0) {
    result = put_in_place(where, temp.name, had_old ? &old_status : nullptr, made, record);
  }
  if (!done(result)) {
    remove_temp_file(where, temp, leftover);
  }
  end_temp_file(temp);
  return result;
}

// Writes to what the kernel opened for `name`; `named`: what the name itself
// is, unfollowed.
step write_to(int base, const char *name, const file_status &named, descriptor target,
              file_bytes content, const file_identity *input, result_record *record,
              write_leftover &leftover, bool no_default_acl) {
  file_status reached{};
  if (const int error = status_of(target.fd, reached)) {
    return failed(error);
  }
  if (input != nullptr && same_file(reached.identity, *input)) {
    return refused(write_refusal::output_is_input);
  }
  if (is_recorded(record, reached.identity)) {
    return refused(write_refusal::output_is_result);
  }
  if (!S_ISREG(reached.mode)) {
    // Nothing with a name to replace.
    return write_through(target.fd, content);
  }
  if (reached.nlink == 0) {
    // Opened by its own name and gone already: replaced meanwhile. Only a
    // link (/dev/stdout, say) leads to a file that no name reaches, where the
    // picture would be lost.
    return S_ISLNK(named.mode) ? refused(write_refusal::output_is_gone) : file_moved();
  }
  place where;
  const step found = find_place(base, name, named, target.fd, reached, where);
  if (!done(found)) {
    return found;
  }
  where.no_default_acl = no_default_acl && !where.owned.is_open();
  return replace(where, std::move(target), reached, content, record, leftover);
}

step write_once(directory_handle directory, const char *name, file_bytes content,
                const file_identity *input, result_record *record, write_leftover &leftover) {
  const auto base = static_cast<int>(directory.value);
  file_status named{};
  if (const int error = status_at(base, name, false, named)) {
    if (error != ENOENT) {
      return failed(error);
    }
    // Nothing there: a new file under this very name.
    place where;
    if (const int place_error = open_place(base, name, where)) {
      return failed(place_error);
    }
    return replace(where, descriptor(), named, content, record, leftover);
  }
  // Not emptied, unlike a redirection's file: a regular file is replaced. A
  // FIFO waits here for its reader, as it would for the shell.
  descriptor target(openat(base, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_file_mode));
  if (!target.is_open()) {
    return failed(errno);
  }
  return write_to(base, name, named, std::move(target), content, input, record, leftover,
                  directory.no_default_acl);
}

} // namespace

write_outcome write_file_bytes(directory_handle directory, const char *name, file_bytes content,
                               const file_identity *input, result_record *record,
                               write_leftover &leftover) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    const step result = write_once(directory, name, content, input, record, leftover);
    if (!result.moved) {
      return result.outcome;
    }
  }
  return {EAGAIN, write_refusal::none};
}

write_outcome write_raw_image(directory_handle directory, const char *name, const raw_image &image,
                              const file_identity *input, result_record *record,
                              write_leftover &leftover) {
  return write_file_bytes(directory, name, {image.data(), image.size()}, input, record, leftover);
}
