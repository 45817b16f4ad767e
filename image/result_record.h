// The files a run has written, known by their identity (device, inode and
// birth time, or volume and file index) rather than by name, so that the run
// never replaces one of them: whatever a file system takes for the same name
// (case, trailing dots, Unicode forms), the file a name reaches tells. The
// birth time keeps a new file that was given a recorded file's freed inode
// number from passing for it; where the system tells no birth time, it does
// pass (platform/files.h). vemdo-batch keeps one record; write_raw_image
// consults it under its lock, just before a new file takes a name's place.
//
// Memory grows with the files recorded and with nothing else (vemdo-batch(1),
// RESULTS, states the cost): a table of inode numbers and birth times, per
// device.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

struct recorded_file {
  std::uint64_t file;
  std::uint64_t birth;
};

// One device's files: an open-addressing table, number 0 marking a free slot
// (a file numbered 0 is kept apart).
struct file_number_set {
  std::vector<recorded_file> slots; // 2^bits of them
  int bits = 0;
  std::size_t count = 0;
  bool has_zero = false;
};

struct result_record {
  std::mutex lock;            // held by whoever looks or adds
  std::uint64_t hash_key = 0; // odd; set by make_result_record
  std::vector<std::pair<std::uint64_t, file_number_set>> devices;
};

// Sets the record's hashing key from the system's randomness: file numbers
// then spread over the table whoever chose them.
void make_result_record(result_record &record);

// With record.lock held.
[[nodiscard]] bool record_holds(const result_record &record, const file_identity &file);

// Takes the lock itself; false for no record.
[[nodiscard]] bool is_recorded(result_record *record, const file_identity &file);

// With record.lock held. False when memory ran out (the file is then not
// recorded).
[[nodiscard]] bool record_add(result_record &record, const file_identity &file);
