// Durable results at the cost of a few flushes a group, not one a file
// (vemdo-batch --sync). A write given a group (write_raw_image's `group`)
// leaves its new file pending under its temporary name, its writeback
// started; commit_sync_group then gets all the pending files' data to stable
// storage with one flush a file system, renames each over its name only once
// that flush succeeded, and flushes each directory it changed once. A power
// cut at any moment leaves each name its old file or its new one, whole.
// Where a system cannot group (Windows), the write flushes the file and
// moves it with write-through at once, and the group stays empty.
//
// Usage:
//   sync_group_ptr group = make_sync_group();
//   ... write_raw_image(directory, name, picture, &input, &record, leftover, group.get(), shown,
//                       input_shown)
//   if (sync_group_full(*group)) commit_sync_group(*group, on_failure, context);
//   ...
//   commit_sync_group(*group, on_failure, context); // the rest, before the end
//
// A pending file counts as a temporary file (platform/interrupts.h): once an
// interrupt has come, a commit removes them all and renames none, and
// drop_sync_groups, from any thread, removes those of every group that a
// thread waiting for its input (a FIFO, a list on a pipe) still holds. The
// threads that write to groups must hold interrupts for good
// (hold_interrupts_in_thread), or be the one that drops them.
#pragma once

#include <memory>

struct sync_group;
struct sync_group_deleter {
  void operator()(sync_group *group) const;
};
using sync_group_ptr = std::unique_ptr<sync_group, sync_group_deleter>;

// An empty group; null when memory ran out.
sync_group_ptr make_sync_group();

// Whether the group holds as many pictures or bytes as it takes before a commit.
bool sync_group_full(const sync_group &group);

enum class write_refusal; // image/replace_file.h

// Called once for each picture a commit failed, with the names it was shown
// by (its result's, and its input's, where the write was given one) and a
// system error value, or a refusal in the words the write itself would give.
using sync_failure = void (*)(void *context, const char *shown, const char *input_shown, int error,
                              write_refusal refusal);

// Flushes, renames and flushes the directories, as above, and empties the group.
void commit_sync_group(sync_group &group, sync_failure on_failure, void *context);

// Removes the pending files of every group, renaming none; for a run that
// ends on an interrupt, before it waits for its writes to stop. A commit
// going on meanwhile finishes first.
void drop_sync_groups();
