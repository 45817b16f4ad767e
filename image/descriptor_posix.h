// A POSIX file descriptor that closes itself when it goes, so that whoever
// holds one owns it and no path through the code can forget it or close it
// twice. Moving it hands the ownership on.
#pragma once

#include <unistd.h>

struct descriptor {
  int fd = -1;

  descriptor() = default;
  explicit descriptor(int opened) : fd(opened) {}
  descriptor(descriptor &&other) noexcept : fd(other.fd) { other.fd = -1; }
  descriptor &operator=(descriptor &&other) noexcept {
    if (this != &other) {
      reset();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  descriptor(const descriptor &) = delete;
  descriptor &operator=(const descriptor &) = delete;
  ~descriptor() { reset(); }

  bool is_open() const { return fd >= 0; }
  // Closes it now; the close's error is for callers that wrote through it to ask.
  int reset() {
    const int result = fd >= 0 ? close(fd) : 0;
    fd = -1;
    return result;
  }
};
