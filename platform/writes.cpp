// The writes going on in the process, counted the same way on every system,
// so that stop_writing can wait until none is left.
#include "platform/interrupts.h"
#include "platform/write_count.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> temporary_files{0};
std::atomic<int> direct_writes{0};
std::atomic<bool> stopping{false};
constexpr auto stop_poll = std::chrono::milliseconds(1);

} // namespace

int count_temporary_file() {
  // Counted before stopping is looked at, so that stop_writing cannot miss it.
  ++temporary_files;
  return stopping ? ECANCELED : 0;
}

int uncount_temporary_file() { return --temporary_files; }

int temporary_files_open() { return temporary_files.load(); }

int begin_direct_write() {
  ++direct_writes;
  return stopping ? ECANCELED : 0;
}

void end_direct_write() { --direct_writes; }

void stop_writing() {
  stopping = true;
  while (temporary_files.load() > 0 || direct_writes.load() > 0) {
    std::this_thread::sleep_for(stop_poll);
  }
}
