// vemdo-batch's progress line: what it says, fitted to the terminal's width.
#pragma once

#include <string>

// "12 s", "3 min 20 s", "2 h 5 min".
std::string format_duration(double seconds);

// The progress line after `seconds` with `done` pictures done of `total` (-1:
// not known), at most `width` - 1 columns wide (the last column would wrap in
// many terminals): the whole line where it fits, else shorter forms of it,
// else nothing. `width` 0: not known, the whole line.
std::string progress_text(long long done, long long total, double seconds, int width);
