// Escaping names for messages, and the message line itself.
#include "app/report.h"

#include <cstdio>
#include <cstring>

void printable_name(const char *name, char (&printable)[printable_capacity]) {
  std::size_t length = 0;
  for (const char *at = name; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    char escaped[8] = {*at, '\0'};
    if (byte == '\n' || byte == '\t') {
      std::snprintf(escaped, sizeof escaped, "\\%c", byte == '\n' ? 'n' : 't');
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
    }
    const std::size_t size = std::strlen(escaped);
    if (length + size >= sizeof printable) {
      break;
    }
    std::memcpy(printable + length, escaped, size);
    length += size;
  }
  printable[length] = '\0';
}

void report_line(const char *program, const char *file, const char *reason, const char *detail) {
  char printable[printable_capacity];
  printable_name(file, printable);
  std::fprintf(stderr, "%s: %s: %s%s\n", program, printable, reason, detail);
}
