// Small helpers shared by the tests: pixel access, random pictures, scratch
// directories and whole-file reads and writes.
#pragma once

#include "image/raw_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

// What differs between the systems the tests run on: names that Windows takes
// apart otherwise; POSIX devices and file modes exist only on POSIX systems.
#ifdef _WIN32
constexpr bool on_windows = true;
constexpr const char *no_dev_full = "Windows has no /dev/full";
constexpr const char *no_posix = "POSIX only: symbolic links, modes, devices, FIFOs or limits";
#else
constexpr bool on_windows = false;
constexpr const char *no_dev_full = nullptr;
constexpr const char *no_posix = nullptr;
#endif

// Whether the tests were built with AddressSanitizer or ThreadSanitizer, whose
// runtimes need descriptors and address space of their own: Clang tells it by
// __has_feature, GCC (which lacks __has_feature before GCC 14) by its macros.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
#else
constexpr bool under_thread_sanitizer = false;
#endif

inline std::uint8_t &at(raw_image &image, int y, int x) {
  return image[static_cast<std::size_t>(y * picture_side + x)];
}

inline raw_image filled(std::uint8_t level) {
  raw_image image;
  image.fill(level);
  return image;
}

// Pixels drawn uniformly from [low, high].
inline raw_image random_picture(unsigned seed, int low = 0, int high = 255) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> level(low, high);
  raw_image image;
  for (auto &pixel : image) {
    pixel = static_cast<std::uint8_t>(level(generator));
  }
  return image;
}

inline bytes as_bytes(const raw_image &image) { return bytes(image.begin(), image.end()); }

// The picture a file's bytes hold, as the programs read it: the first 65,536,
// and zeros after a short file's end.
inline raw_image picture_of(const bytes &content) {
  raw_image picture{};
  std::copy_n(content.begin(), std::min(content.size(), picture_size), picture.begin());
  return picture;
}

inline std::string as_text(const bytes &content) {
  return std::string(content.begin(), content.end());
}

// A fresh, empty directory under the system's temporary directory, removed when the
// test that made it ends.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path = std::filesystem::temp_directory_path() / ("vemdo-test-" + std::to_string(entropy()));
      if (std::filesystem::create_directory(path)) {
        return;
      }
    }
    throw std::runtime_error("cannot make a scratch directory in " +
                             std::filesystem::temp_directory_path().string());
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
};

inline void write_file(const std::filesystem::path &path, const bytes &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The program to start: itself, or for a run as another user a copy in
// `directory`, as the build directory may be closed to other users (under /root, say).
inline std::filesystem::path runnable_program(const std::filesystem::path &program,
                                              bool unprivileged,
                                              const std::filesystem::path &directory) {
  if (!unprivileged) {
    return program;
  }
  std::filesystem::path copy = directory / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

// Temporary files the program may have left in a directory.
inline std::vector<std::string> leftovers(const std::filesystem::path &directory) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vemdo-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") {
      found.push_back(name);
    }
  }
  return found;
}

inline bytes read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
