// Showing names in messages, and writing the message line.
#include "app/report.h"

#include "platform/files.h"
#include "platform/terminal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The code point of the UTF-8 sequence at `at` and its length; 0 when the bytes
// there are no well-formed sequence (overlong, a surrogate, past U+10FFFF, cut
// short).
std::size_t decode(const unsigned char *at, std::uint32_t &code) {
  const unsigned char lead = at[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Only the second byte has narrower bounds.
    const unsigned char min = k == 1 ? low : 0x80;
    const unsigned char max = k == 1 ? high : 0xBF;
    if (at[k] < min || at[k] > max) {
      return 0;
    }
    code = (code << 6) | (at[k] & 0x3FU);
  }
  return length;
}

// C1 controls, the two separators that end a line in some terminals and
// editors, and the invisible marks that reorder a line's text or hide in a
// name (bidirectional controls, Unicode's default-ignorable characters such
// as zero-width ones, variation selectors and tags, the byte order mark, the
// interlinear annotation marks): two names that look alike must not print
// alike.
struct code_range {
  std::uint32_t first;
  std::uint32_t last;
};
constexpr code_range hidden_codes[] = {
    {0x80, 0x9F},       {0xAD, 0xAD},       {0x34F, 0x34F},     {0x61C, 0x61C},   {0x115F, 0x1160},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E}, {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool is_control(std::uint32_t code) {
  return std::any_of(
      std::begin(hidden_codes), std::end(hidden_codes),
      [code](const code_range &range) { return code >= range.first && code <= range.last; });
}

void flush(message_line &line) {
  write_standard_error(line.text, line.length);
  line.length = 0;
}

void add_bytes(message_line &line, const char *bytes, std::size_t length) {
  while (length > 0) {
    if (line.length == sizeof line.text) {
      flush(line);
    }
    const std::size_t room = sizeof line.text - line.length;
    const std::size_t now = length < room ? length : room;
    std::memcpy(line.text + line.length, bytes, now);
    line.length += now;
    bytes += now;
    length -= now;
  }
}

} // namespace

std::size_t show_character(const char *name, char (&shown)[shown_capacity]) {
  const auto *at = reinterpret_cast<const unsigned char *>(name);
  const unsigned char byte = at[0];
  shown[0] = '\0';
  if (byte == 0) {
    return 0;
  }
  // Where a backslash separates directories (Windows) it is in no name's part,
  // and stays as it is; elsewhere it is doubled, so that \n is no newline.
  if ((byte == '\\' && !is_separator('\\')) || byte == '\n' || byte == '\t') {
    std::snprintf(shown, sizeof shown, "\\%c", byte == '\\' ? '\\' : byte == '\n' ? 'n' : 't');
    return 1;
  }
  if (byte < 0x20 || byte == 0x7F) {
    std::snprintf(shown, sizeof shown, "\\%03o", byte);
    return 1;
  }
  if (byte < 0x80) {
    shown[0] = static_cast<char>(byte);
    shown[1] = '\0';
    return 1;
  }
  std::uint32_t code = 0;
  const std::size_t length = decode(at, code);
  if (length == 0) {
    std::snprintf(shown, sizeof shown, "\\%03o", byte);
    return 1;
  }
  std::size_t used = 0;
  for (std::size_t k = 0; k < length; ++k) {
    if (is_control(code)) {
      used += static_cast<std::size_t>(
          std::snprintf(shown + used, sizeof shown - used, "\\%03o", at[k]));
    } else {
      shown[used++] = static_cast<char>(at[k]);
    }
  }
  shown[used] = '\0';
  return length;
}

std::string shown_name(const char *name) {
  std::string shown;
  char piece[shown_capacity];
  while (*name != '\0') {
    name += show_character(name, piece);
    shown += piece;
  }
  return shown;
}

void start_line(message_line &line, const char *program) {
  line.length = 0;
  add_text(line, program);
  add_text(line, ": ");
}

void add_text(message_line &line, const char *text) { add_bytes(line, text, std::strlen(text)); }

void add_name(message_line &line, const char *name) {
  char shown[shown_capacity];
  for (std::size_t taken = 0; (taken = show_character(name, shown)) != 0; name += taken) {
    // A character is never cut between two pieces of a long line.
    const std::size_t length = std::strlen(shown);
    if (line.length + length > sizeof line.text) {
      flush(line);
    }
    add_bytes(line, shown, length);
  }
}

void end_line(message_line &line) {
  add_text(line, "\n");
  flush(line);
}

void report_line(const char *program, const char *file, const char *reason) {
  message_line line;
  start_line(line, program);
  add_name(line, file);
  add_text(line, ": ");
  add_text(line, reason);
  end_line(line);
}
