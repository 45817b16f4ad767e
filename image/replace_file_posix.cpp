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
//
// With a sync group (image/sync_group.h), the new file is left pending once
// written and its writeback started; the group's commit makes that rename,
// with the same checks, after one syncfs for the file system it is on, and
// then fsyncs each directory it changed. A device or FIFO written through is
// fsynced where it can be.
#include "image/replace_file.h"
#include "image/sync_group.h"

#include "image/carry_identity_posix.h"
#include "image/replace_place_posix.h"
#include "image/temp_file_posix.h"
#include "platform/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr mode_t new_file_mode = 0666;
// A name whose file keeps moving: after as many starts, someone keeps
// swapping it.
constexpr int max_name_attempts = 8;
// A sync group's bounds: open directories and memory stay small, and one
// flush still covers many pictures.
constexpr std::size_t group_pictures = 256;
constexpr std::size_t group_bytes = std::size_t{64} << 20;

// A written file waiting in a sync group for its flush and its rename.
struct pending_result {
  descriptor directory; // its own, so that the caller may close theirs, and able to be flushed
  file_identity directory_identity{};
  char temp[name_capacity];
  char name[name_capacity];
  bool had_old = false;
  file_status old{};
  file_status made{};
  result_record *record = nullptr;
  std::string shown;
  std::string input_shown;
  int error = 0;
  write_refusal refusal = write_refusal::none;
  bool renamed = false;
};

} // namespace

struct sync_group {
  std::mutex lock; // the owner's writes and commits; drop_sync_groups
  std::vector<pending_result> pending;
  std::size_t bytes = 0;
};

namespace {

// Every group alive, for drop_sync_groups.
std::mutex groups_lock;
std::vector<sync_group *> groups;

// What a shell redirection does with what it opened: write. Counted as a write
// in progress, so that a stopping run waits for it.
// With a group, flushed as far as the thing allows: a pipe or a terminal
// cannot be, and says so.
step write_through(int target, file_bytes content, bool flush) {
  int error = begin_direct_write();
  if (error == 0) {
    error = write_content(target, content);
  }
  if (error == 0 && flush && fsync(target) != 0 && errno != EINVAL && errno != ENOTSUP) {
    error = errno;
  }
  end_direct_write();
  return failed(error);
}

// Renames the temporary file over the name, where the name still leads to the
// old file (`old`: null when there was none). With a record, under its lock:
// a file of the run's there refuses, and the new file joins the record.
step put_in_place(int directory, const char *name, const char *temp, const file_status *old,
                  const file_status &made, result_record *record) {
  if (record == nullptr) {
    return failed(renameat(directory, temp, directory, name) == 0 ? 0 : errno);
  }
  const std::lock_guard<std::mutex> hold(record->lock);
  file_status now{};
  if (const int error = status_at(directory, name, false, now)) {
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
  if (renameat(directory, temp, directory, name) != 0) {
    return failed(errno);
  }
  return failed(record_add(*record, made.identity) ? 0 : ENOMEM);
}

// Writes the picture to a new file at `where` and renames it over the name.
// `old` is the old file, open, whose identity the new one takes (none when the
// name is new); it is closed once it has given that, so that the rename, not a
// later close, lets the file go.
// Leaves the written temporary file in the group, its writeback started, open
// still only until then. It stays counted as a temporary file until the
// commit renames or removes it.
int leave_pending(const place &where, temp_file &temp, const file_status *old,
                  const file_status &made, file_bytes content, result_record *record,
                  sync_group &group, const char *shown, const char *input_shown) {
  // The group's syncfs goes through a directory of the group, and Linux tells
  // it only of write-back errors after that directory was opened: opened
  // before the data is written, none of this file's can pass unseen. Opened
  // for reading, as a directory opened only as a path cannot be flushed.
  descriptor directory(
      openat(where.directory, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.is_open()) {
    return errno;
  }
  int error = write_content(temp.file.fd, content);
#ifdef SYNC_FILE_RANGE_WRITE
  if (error == 0 && sync_file_range(temp.file.fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 &&
      errno != ENOSYS && errno != EINVAL) {
    error = errno;
  }
#else
  if (error == 0 && fsync(temp.file.fd) != 0) {
    error = errno;
  }
#endif
  if (temp.file.reset() != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    return error;
  }
  try {
    pending_result entry;
    entry.directory = std::move(directory);
    file_status directory_status{};
    if (const int status_error = status_of(entry.directory.fd, directory_status)) {
      return status_error;
    }
    entry.directory_identity = directory_status.identity;
    std::snprintf(entry.temp, sizeof entry.temp, "%s", temp.name);
    std::snprintf(entry.name, sizeof entry.name, "%s", where.name);
    entry.had_old = old != nullptr;
    if (old != nullptr) {
      entry.old = *old;
    }
    entry.made = made;
    entry.record = record;
    entry.shown = shown != nullptr ? shown : where.name;
    entry.input_shown = input_shown != nullptr ? input_shown : "";
    const std::lock_guard<std::mutex> hold(group.lock);
    group.pending.push_back(std::move(entry));
    group.bytes += content.size;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}

step replace(const place &where, descriptor old, const file_status &old_status, file_bytes content,
             result_record *record, write_leftover &leftover, sync_group *group, const char *shown,
             const char *input_shown) {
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
  if (error == 0 && group != nullptr) {
    error = temporary_file_interrupted() ? EINTR : 0;
    if (error == 0) {
      error = leave_pending(where, temp, had_old ? &old_status : nullptr, made, content, record,
                            *group, shown, input_shown);
    }
    if (error == 0) {
      return failed(0); // the commit renames it, or removes it, and ends it
    }
    remove_temp_file(where, temp, leftover);
    end_temp_file(temp);
    return failed(error);
  }
  if (error == 0) {
    error = write_temp_file(temp, content);
  }
  if (error == 0 && temporary_file_interrupted()) {
    error = EINTR;
  }
  step result = failed(error);
  if (error == 0) {
    result = put_in_place(where.directory, where.name, temp.name, had_old ? &old_status : nullptr,
                          made, record);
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
              write_leftover &leftover, bool no_default_acl, sync_group *group, const char *shown,
              const char *input_shown) {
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
    return write_through(target.fd, content, group != nullptr);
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
  return replace(where, std::move(target), reached, content, record, leftover, group, shown,
                 input_shown);
}

step write_once(directory_handle directory, const char *name, file_bytes content,
                const file_identity *input, result_record *record, write_leftover &leftover,
                sync_group *group, const char *shown, const char *input_shown) {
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
    return replace(where, descriptor(), named, content, record, leftover, group, shown,
                   input_shown);
  }
  // Not emptied, unlike a redirection's file: a regular file is replaced. A
  // FIFO waits here for its reader, as it would for the shell.
  descriptor target(openat(base, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, new_file_mode));
  if (!target.is_open()) {
    return failed(errno);
  }
  return write_to(base, name, named, std::move(target), content, input, record, leftover,
                  directory.no_default_acl, group, shown, input_shown);
}

} // namespace

write_outcome write_file_bytes(directory_handle directory, const char *name, file_bytes content,
                               const file_identity *input, result_record *record,
                               write_leftover &leftover, sync_group *group, const char *shown,
                               const char *input_shown) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    const step result =
        write_once(directory, name, content, input, record, leftover, group, shown, input_shown);
    if (!result.moved) {
      return result.outcome;
    }
  }
  return {EAGAIN, write_refusal::none};
}

// --- Sync groups ---------------------------------------------------------------

namespace {

// Whether `pending[index]` is the first of those `covers` puts with it.
template <typename Covers>
bool first_of_its_kind(const std::vector<pending_result> &pending, std::size_t index,
                       Covers covers) {
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (covers(pending[earlier], pending[index])) {
      return false;
    }
  }
  return true;
}

// Gives `error` to every entry from `first` on that `covers` puts with it.
template <typename Covers>
void fail_covered(std::vector<pending_result> &pending, std::size_t first, int error,
                  Covers covers) {
  for (std::size_t later = first; later < pending.size(); ++later) {
    if (covers(pending[first], pending[later])) {
      pending[later].error = error;
    }
  }
}

// One syncfs a file system: the data of every file written on it, and the
// metadata of their making. A failure fails every file it covered.
void flush_file_systems(std::vector<pending_result> &pending) {
  const auto same_device = [](const pending_result &a, const pending_result &b) {
    return a.directory_identity.device == b.directory_identity.device;
  };
  for (std::size_t first = 0; first < pending.size(); ++first) {
    if (first_of_its_kind(pending, first, same_device) &&
        syncfs(pending[first].directory.fd) != 0) {
      fail_covered(pending, first, errno, same_device);
    }
  }
}

// Renames each flushed file over its name, with the checks of any replacement.
void put_all_in_place(std::vector<pending_result> &pending) {
  for (pending_result &entry : pending) {
    if (entry.error != 0) {
      continue;
    }
    const step result =
        put_in_place(entry.directory.fd, entry.name, entry.temp,
                     entry.had_old ? &entry.old : nullptr, entry.made, entry.record);
    // A name whose file moved meanwhile cannot be started over: the picture
    // is gone. A refusal (another result of the run took the name meanwhile)
    // is told as the write without a group tells it.
    entry.error = result.moved ? EAGAIN : result.outcome.error;
    entry.refusal = result.moved ? write_refusal::none : result.outcome.refusal;
    entry.renamed = done(result);
  }
}

// Each changed directory once: the renames become durable.
void flush_directories(std::vector<pending_result> &pending) {
  const auto same_directory = [](const pending_result &a, const pending_result &b) {
    return a.renamed && b.renamed && same_file(a.directory_identity, b.directory_identity);
  };
  for (std::size_t first = 0; first < pending.size(); ++first) {
    if (pending[first].renamed && first_of_its_kind(pending, first, same_directory) &&
        fsync(pending[first].directory.fd) != 0) {
      fail_covered(pending, first, errno, same_directory);
    }
  }
}

} // namespace

void sync_group_deleter::operator()(sync_group *group) const {
  {
    const std::lock_guard<std::mutex> hold(groups_lock);
    for (sync_group *&known : groups) {
      if (known == group) {
        known = groups.back();
        groups.pop_back();
        break;
      }
    }
  }
  delete group;
}

sync_group_ptr make_sync_group() {
  sync_group_ptr group(new (std::nothrow) sync_group);
  try {
    const std::lock_guard<std::mutex> hold(groups_lock);
    groups.push_back(group.get());
  } catch (const std::bad_alloc &) {
    group.reset();
  }
  return group;
}

bool sync_group_full(const sync_group &group) {
  // Only its owner adds to it, so the sizes it reads are its own.
  return group.pending.size() >= group_pictures || group.bytes >= group_bytes;
}

void drop_sync_groups() {
  const std::lock_guard<std::mutex> hold_groups(groups_lock);
  for (sync_group *group : groups) {
    const std::lock_guard<std::mutex> hold(group->lock);
    for (pending_result &entry : group->pending) {
      unlinkat(entry.directory.fd, entry.temp, 0);
      end_held_temporary_file();
    }
    group->pending.clear();
    group->bytes = 0;
  }
}

void commit_sync_group(sync_group &group, sync_failure on_failure, void *context) {
  const std::lock_guard<std::mutex> hold(group.lock);
  std::vector<pending_result> &pending = group.pending;
  // Once interrupted, nothing more is put in place: every pending file goes.
  const bool stopping = interrupt_caught() != 0 || temporary_file_interrupted();
  if (!stopping) {
    flush_file_systems(pending);
    put_all_in_place(pending);
    flush_directories(pending);
  }
  for (pending_result &entry : pending) {
    if (!entry.renamed) {
      unlinkat(entry.directory.fd, entry.temp, 0);
    }
    end_temporary_file();
    if ((entry.error != 0 || entry.refusal != write_refusal::none) && !stopping) {
      on_failure(context, entry.shown.c_str(), entry.input_shown.c_str(), entry.error,
                 entry.refusal);
    }
  }
  pending.clear();
  group.bytes = 0;
}
