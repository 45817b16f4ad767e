// vemdo-batch's progress line on standard error: what it says, fitted to the
// terminal's width, redrawn in place and cleared at the end.
#pragma once

#include <string>

// The line on the screen: how many columns it took, 0 when none.
struct progress_line {
  int shown = 0;
};

// Redraws the line in place, blanking what a longer line before left. The
// terminal's width is read at each redraw, so that one narrowed meanwhile
// is never written past its last column.
void draw_progress(progress_line &line, long long done, long long total, double seconds);

// Blanks the line and puts the cursor back at its start.
void clear_progress(progress_line &line);

// What draw_progress and clear_progress write, for a terminal `width` columns
// wide (0: not known): `text` over the line, blanks to cover what is left of
// the line before and no further than the column before the last (the last
// would wrap); or the line blanked.
std::string progress_redraw(progress_line &line, const std::string &text, int width);
std::string progress_clearing(progress_line &line, int width);

// "12 s", "3 min 20 s", "2 h 5 min".
std::string format_duration(double seconds);

// The progress line after `seconds` with `done` pictures done of `total` (-1:
// not known), at most `width` - 1 columns wide (the last column would wrap in
// many terminals): the whole line where it fits, else shorter forms of it,
// else nothing. `width` 0: not known, the whole line.
std::string progress_text(long long done, long long total, double seconds, int width);
