// The record of a run's results: per device, a table of file numbers with
// linear probing, hashed by multiplying with the run's odd key and taking the
// top bits, and doubled when half full.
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

bool find(const file_number_set &set, std::uint64_t number, std::uint64_t key) {
  if (number == 0) {
    return set.has_zero;
  }
  if (set.slots.empty()) {
    return false;
  }
  const std::size_t mask = set.slots.size() - 1;
  for (std::size_t slot = slot_of(number, key, set.bits);; slot = (slot + 1) & mask) {
    if (set.slots[slot] == number) {
      return true;
    }
    if (set.slots[slot] == 0) {
      return false;
    }
  }
}

void put(std::vector<std::uint64_t> &slots, int bits, std::uint64_t number, std::uint64_t key) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = slot_of(number, key, bits);
  while (slots[slot] != 0) {
    slot = (slot + 1) & mask;
  }
  slots[slot] = number;
}

} // namespace

void make_result_record(result_record &record) {
  std::random_device entropy;
  record.hash_key = ((std::uint64_t{entropy()} << 32) ^ entropy()) | 1U;
}

bool record_holds(const result_record &record, const file_identity &file) {
  for (const auto &device : record.devices) {
    if (device.first == file.device) {
      return find(device.second, file.file, record.hash_key);
    }
  }
  return false;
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
    if (find(*set, file.file, record.hash_key)) {
      return true;
    }
    if (2 * (set->count + 1) > set->slots.size()) {
      std::vector<std::uint64_t> grown(set->slots.empty() ? first_slots : 2 * set->slots.size());
      const int bits = bits_of(grown.size());
      for (const std::uint64_t number : set->slots) {
        if (number != 0) {
          put(grown, bits, number, record.hash_key);
        }
      }
      set->slots.swap(grown);
      set->bits = bits;
    }
    put(set->slots, set->bits, file.file, record.hash_key);
    ++set->count;
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}
