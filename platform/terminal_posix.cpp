// Terminals and the error stream on POSIX systems.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminal_width(std::FILE *stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_standard_error(const char *text, std::size_t length) {
  // Unbuffered: a line of usual length leaves in one write.
  static_cast<void>(std::fwrite(text, 1, length, stderr));
}
