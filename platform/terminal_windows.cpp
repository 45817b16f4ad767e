// Terminals and the error stream on Windows: a console is given text as
// UTF-16, and its width is its window's.
#include "platform/terminal.h"
#include "platform/windows_only.h"

#include <io.h>

#include <cstdio>

namespace {

// The most bytes of a message a console is given at once.
constexpr std::size_t console_piece = 4096;

} // namespace

// The window's width, not the screen buffer's: a buffer wider than its window
// wraps a line only at its own edge, but what passes the window's is out of
// sight. The window is never the wider, so a line that fits it neither wraps
// nor hides.
int visible_columns(const CONSOLE_SCREEN_BUFFER_INFO &info) {
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminal_width(std::FILE *stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return GetConsoleScreenBufferInfo(console, &info) != 0 ? visible_columns(info) : 0;
}

void write_standard_error(const char *text, std::size_t length) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) {
    static_cast<void>(std::fwrite(text, 1, length, stderr));
    return;
  }
  // A console takes characters, not the bytes of a code page it may not
  // share: UTF-16, in pieces that end where a character does.
  while (length > 0) {
    std::size_t piece = length < console_piece ? length : console_piece;
    while (piece < length && piece > 1 &&
           (static_cast<unsigned char>(text[piece]) & 0xC0U) == 0x80U) {
      --piece;
    }
    // No more UTF-16 units than bytes.
    wchar_t wide[console_piece];
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide,
                                          static_cast<int>(console_piece));
    DWORD written = 0;
    if (count <= 0 ||
        WriteConsoleW(console, wide, static_cast<DWORD>(count), &written, nullptr) == 0) {
      static_cast<void>(std::fwrite(text, 1, length, stderr));
      return;
    }
    text += piece;
    length -= piece;
  }
}
