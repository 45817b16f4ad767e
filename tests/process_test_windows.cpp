// The Windows part of the platform, where a case can be made without a
// console or a file system of its own.
#include "platform/windows_only.h"

#include <gtest/gtest.h>

namespace {

struct console_case {
  SHORT buffer_width;
  SHORT window_left;
  SHORT window_right;
  int columns;
};

// The progress line must fit the window the user sees, also where the
// buffer is wider and the window scrolled sideways.
TEST(ConsoleWidth, IsTheWindowsNotTheBuffers) {
  const console_case cases[] = {{80, 0, 79, 80}, {300, 0, 119, 120}, {300, 100, 219, 120}};
  for (const console_case &c : cases) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    info.dwSize = {c.buffer_width, 9001};
    info.srWindow = {c.window_left, 0, c.window_right, 29};
    EXPECT_EQ(visible_columns(info), c.columns)
        << c.buffer_width << " wide, window from " << c.window_left << " to " << c.window_right;
  }
}

} // namespace
