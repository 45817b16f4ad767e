// The temporary file's name, the same on every system: "vemdo-", eight
// letters and ".tmp". Short, so that any name the system accepts can be
// replaced, and not ending in ".256". Each system draws the letters from its
// own randomness, so that no picture's name can be told in advance to meet
// one.
#pragma once

#include <cstdint>

constexpr const char *temp_prefix = "vemdo-";
constexpr const char *temp_suffix = ".tmp";
constexpr int temp_letters = 8;
// Random names are tried in turn; this many taken ones in a row is no accident.
constexpr int max_temp_attempts = 100;

// The letters that 64 random bits give.
inline void temp_letters_from(std::uint64_t random, char (&letters)[temp_letters + 1]) {
  constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::uint64_t alphabet_size = sizeof alphabet - 1;
  for (int k = 0; k < temp_letters; ++k) {
    letters[k] = alphabet[random % alphabet_size];
    random /= alphabet_size;
  }
  letters[temp_letters] = '\0';
}
