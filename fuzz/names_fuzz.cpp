// Fuzzing how vemdo-batch takes names apart: any bytes as a name must show in
// a message as text that reads back to exactly that name and holds no control
// character, and must give a result's place under DIR that cannot leave it.
// Both walk a name byte by byte, so coverage guides the fuzzer through their
// branches.
#include "app/batch_names.h"
#include "app/report.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const std::string &name) {
  std::fprintf(stderr, "%s: a name of %zu bytes\n", what, name.size());
  std::abort();
}

// The name back from its shown form: \\, \n, \t and \ooo undone.
std::string read_back(const std::string &shown) {
  std::string name;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (shown[k] != '\\') {
      name += shown[k];
    } else if (shown[k + 1] == 'n' || shown[k + 1] == 't' || shown[k + 1] == '\\') {
      name += shown[k + 1] == 'n' ? '\n' : shown[k + 1] == 't' ? '\t' : '\\';
      ++k;
    } else {
      name += static_cast<char>(std::stoi(shown.substr(k + 1, 3), nullptr, 8));
      k += 3;
    }
  }
  return name;
}

void check_shown(const std::string &name) {
  std::string shown;
  char piece[shown_capacity];
  for (const char *at = name.c_str(); *at != '\0';) {
    at += show_character(at, piece);
    shown += piece;
  }
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const auto byte = static_cast<unsigned char>(shown[k]);
    const auto next = k + 1 < shown.size() ? static_cast<unsigned char>(shown[k + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      fail("a control character shown as it is", name);
    }
  }
  if (read_back(shown) != name) {
    fail("shown as another name", name);
  }
}

void check_place(const std::string &name) {
  std::vector<std::string> directories;
  std::string file;
  if (result_path(name, true, directories, file) != result_path_check::fits) {
    return;
  }
  for (const std::string &directory : directories) {
    if (directory.empty() || directory == "." || directory == "..") {
      fail("a directory part that is no directory's name", name);
    }
    for (const char c : directory) {
      if (is_separator(c)) {
        fail("a separator inside a directory part", name);
      }
    }
  }
  for (const char c : file) {
    if (is_separator(c)) {
      fail("a separator inside the result's name", name);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A name ends at its first NUL, as in a list.
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.substr(0, name.find('\0'));
  check_shown(name);
  check_place(name);
  return 0;
}
