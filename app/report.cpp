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

// The most one character of a name can take when shown: four bytes as \ooo.
constexpr std::size_t shown_capacity = 17;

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
// editors, the invisible marks that reorder a line's text or hide in a name
// (bidirectional controls, Unicode's default-ignorable characters such as
// zero-width ones, variation selectors and tags, the byte order mark, the
// interlinear annotation marks), and the blanks that pass for a space or for
// nothing (no-break, figure, ideographic and the other wide spaces, the
// braille blank): two names that look alike must not print alike.
struct code_range {
  std::uint32_t first;
  std::uint32_t last;
};
constexpr code_range hidden_codes[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},     {0x34F, 0x34F},   {0x61C, 0x61C},     {0x115F, 0x1160},
    {0x1680, 0x1680},   {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x2800, 0x2800}, {0x3000, 0x3000}, {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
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

// Where a backslash separates directories (Windows) it is in no name's part.
bool is_path_backslash(unsigned char byte) { return byte == '\\' && is_separator('\\'); }

// How many bytes the character at `at` takes, and whether it must be escaped:
// a control character, a hidden one, or a byte that is no UTF-8 (then one).
std::size_t next_character(const unsigned char *at, bool &escaped) {
  const unsigned char byte = at[0];
  if (byte < 0x80) {
    escaped = byte < 0x20 || byte == 0x7F;
    return 1;
  }
  std::uint32_t code = 0;
  const std::size_t length = decode(at, code);
  escaped = length == 0 || is_control(code);
  return length == 0 ? 1 : length;
}

// Whether a name reads back as it is, with no quotes: shell-safe characters
// only, as coreutils leaves a name bare, and no ':' (which would run into a
// message's next part).
bool stands_bare(const unsigned char *name) {
  if (name[0] == '\0' || ((name[0] == '{' || name[0] == '}') && name[1] == '\0')) {
    return false;
  }
  for (std::size_t k = 0; name[k] != '\0';) {
    const unsigned char byte = name[k];
    if (byte >= 0x80) {
      bool escaped = false;
      k += next_character(name + k, escaped);
      if (escaped) {
        return false;
      }
      continue;
    }
    const bool safe = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z') || std::strchr("%+,-./@]_{}", byte) != nullptr ||
                      (k > 0 && (byte == '#' || byte == '~')) || is_path_backslash(byte);
    if (!safe) {
      return false;
    }
    ++k;
  }
  return true;
}

// How one character is shown inside quotes, in `shown`; returns its length.
// An escaped one as \n, \t or \ooo for each of its `length` bytes, inside
// $'...'; a quote as '\''; any other as it is.
std::size_t show_character(const unsigned char *at, std::size_t length, bool escaped,
                           char (&shown)[shown_capacity]) {
  if (!escaped) {
    const bool quote = *at == '\'';
    const std::size_t used = quote ? 4 : length;
    std::memcpy(shown, quote ? "'\\''" : reinterpret_cast<const char *>(at), used);
    return used;
  }
  std::size_t used = 0;
  for (std::size_t k = 0; k < length; ++k) {
    const unsigned byte = at[k];
    const int wrote = byte == '\n' ? std::snprintf(shown + used, sizeof shown - used, "\\n")
                      : byte == '\t'
                          ? std::snprintf(shown + used, sizeof shown - used, "\\t")
                          : std::snprintf(shown + used, sizeof shown - used, "\\%03o", byte);
    used += static_cast<std::size_t>(wrote);
  }
  return used;
}

// Gives `emit` the name as a message shows it, a character (or a quote's
// mark) at a time: bare when it stands so; else in single quotes, and each
// run of characters to escape as $'...' between quoted parts.
template <typename Emit> void show_name(const char *name, bool always_quoted, Emit emit) {
  const auto *at = reinterpret_cast<const unsigned char *>(name);
  if (!always_quoted && stands_bare(at)) {
    emit(name, std::strlen(name));
    return;
  }
  emit("'", 1);
  bool in_escape = false;
  char shown[shown_capacity];
  while (*at != '\0') {
    bool escaped = false;
    const std::size_t length = next_character(at, escaped);
    if (escaped != in_escape) {
      emit(escaped ? "'$'" : "''", escaped ? 3 : 2);
      in_escape = escaped;
    }
    emit(shown, show_character(at, length, escaped, shown));
    at += length;
  }
  emit("'", 1);
}

} // namespace

std::string shown_name(const char *name, bool always_quoted) {
  std::string text;
  show_name(name, always_quoted,
            [&text](const char *piece, std::size_t length) { text.append(piece, length); });
  return text;
}

void start_line(message_line &line, const char *program) {
  line.length = 0;
  add_text(line, program);
  add_text(line, ": ");
}

void add_text(message_line &line, const char *text) { add_bytes(line, text, std::strlen(text)); }

void add_name(message_line &line, const char *name) {
  show_name(name, false, [&line](const char *piece, std::size_t length) {
    // An escaped character is never cut between two pieces of a long line.
    if (length <= shown_capacity && line.length + length > sizeof line.text) {
      flush(line);
    }
    add_bytes(line, piece, length);
  });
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
