// The record of a run's results: per device, a table of files (inode number
// and birth) with linear probing, hashed by multiplying the number with the
// run's odd key and taking the top bits, and doubled when half full.
#include "image/result_record.h"

#include <new>
#include <random>

namespace {

constexpr std::size_t first_slots = 64;

// The table has 2^bits slots; the slot is the product's top bits.
std::size_t slot_of(std::uint64_t number, std::uint64_t key, int bits) {
  return static_cast<std::size_t>((number * key) >> (64 - bits));
}

int bits_of(std::size_t slots) {
  int bits = 0;
  while ((std::size_t{1} << bits) < slots) {
    ++bits;
  }
  return bits;
}

// Entries of one number sit together in the probe run that starts at its slot:
// any of them may be the file.
bool find(const file_number_set &set, const file_identity &file, std::uint64_t key) {
  if (file.file == 0) {
    return set.has_zero;
  }
  if (set.slots.empty()) {
    return false;
  }
  const std::size_t mask = set.slots.size() - 1;
  for (std::size_t slot = slot_of(file.file, key, set.bits);; slot = (slot + 1) & mask) {
    const recorded_file &there = set.slots[slot];
    if (there.file == 0) {
      return false;
    }
    if (same_file({file.device, there.file, there.birth}, file)) {
      return true;
    }
  }
}

void put(std::vector<recorded_file> &slots, int bits, const recorded_file &entry,
         std::uint64_t key) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = slot_of(entry.file, key, bits);
  while (slots[slot].file != 0) {
    slot = (slot + 1) & mask;
  }
  slots[slot] = entry;
}

} // namespace

void make_result_record(result_record &record) {
  std::random_device entropy;
  record.hash_key = ((std::uint64_t{entropy()} << 32) ^ entropy()) | 1U;
}

bool record_holds(const result_record &record, const file_identity &file) {
  for (const auto &device : record.devices) {
    if (device.first == file.device) {
      return find(device.second, file, record.hash_key);
    }
  }
  return false;
}

bool is_recorded(result_record *record, const file_identity &file) {
  if (record == nullptr) {
    return false;
  }
  const std::lock_guard<std::mutex> hold(record->lock);
  return record_holds(*record, file);
}

bool record_add(result_record &record, const file_identity &file) {
  try {
    file_number_set *set = nullptr;
    for (auto &device : record.devices) {
      if (device.first == file.device) {
        set = &device.second;
      }
    }
    if (set == nullptr) {
      set = &record.devices.emplace_back(file.device, file_number_set{}).second;
    }
    if (file.file == 0) {
      set->has_zero = true;
      return true;
    }
    if (find(*set, file, record.hash_key)) {
      return true;
    }
    if (2 * (set->count + 1) > set->slots.size()) {
      std::vector<recorded_file> grown(set->slots.empty() ? first_slots : 2 * set->slots.size());
      const int bits = bits_of(grown.size());
      for (const recorded_file &entry : set->slots) {
        if (entry.file != 0) {
          put(grown, bits, entry, record.hash_key);
        }
      }
      set->slots.swap(grown);
      set->bits = bits;
    }
    put(set->slots, set->bits, {file.file, file.birth}, record.hash_key);
    ++set->count;
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}
