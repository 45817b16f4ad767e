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

// The bytes of one $'...' part, from `k` just past its "$'" to just past its
// closing quote, undone: \n, \t and \ooo. Anything else in it fails.
std::size_t read_escapes(const std::string &shown, std::size_t k, std::string &back,
                         const std::string &name) {
  while (k < shown.size() && shown[k] != '\'') {
    if (shown[k] != '\\' || k + 1 >= shown.size()) {
      fail("no escape inside $'...'", name);
    }
    const char c = shown[k + 1];
    if (c == 'n' || c == 't') {
      back += c == 'n' ? '\n' : '\t';
      k += 2;
    } else {
      back += static_cast<char>(std::stoi(shown.substr(k + 1, 3), nullptr, 8));
      k += 4;
    }
  }
  return k + 1;
}

// The name back from its shown form, as a shell reads it: bare, or quoted
// parts '...' and $'...' (with \n, \t, \ooo) side by side. A form that is
// neither fails.
std::string read_back(const std::string &shown, const std::string &name) {
  if (shown.empty() || (shown[0] != '\'' && shown[0] != '$')) {
    return shown;
  }
  std::string back;
  for (std::size_t k = 0; k < shown.size();) {
    if (shown.compare(k, 2, "\\'") == 0) {
      back += '\'';
      k += 2;
    } else if (shown[k] == '\'') {
      const std::size_t end = shown.find('\'', k + 1);
      if (end == std::string::npos) {
        fail("a quote left open", name);
      }
      back += shown.substr(k + 1, end - k - 1);
      k = end + 1;
    } else if (shown.compare(k, 2, "$'") == 0) {
      k = read_escapes(shown, k + 2, back, name);
    } else {
      fail("text outside quotes", name);
    }
  }
  return back;
}

void check_shown(const std::string &name) {
  const std::string shown = shown_name(name.c_str());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const auto byte = static_cast<unsigned char>(shown[k]);
    const auto next = k + 1 < shown.size() ? static_cast<unsigned char>(shown[k + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      fail("a control character shown as it is", name);
    }
  }
  // A bare name holds no blank and no ':', so that a message's ": " ends it.
  if (!shown.empty() && shown[0] != '\'' && shown.find_first_of(" :'$") != std::string::npos) {
    fail("a bare name that runs into the message", name);
  }
  if (read_back(shown, name) != name) {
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
