// The progress line's text. Its forms go from the whole line to the bare
// count; the first that fits is shown, so that a narrow terminal gets a short
// line rather than one that wraps, and each redraw stays on its row.
#include "app/progress.h"

#include "platform/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string format_duration(double seconds) {
  const long long whole = std::llround(seconds);
  char text[64];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole % 3600 / 60);
  }
  return text;
}

std::string progress_text(long long done, long long total, double seconds, int width) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%.0f/s", rate);
  const std::string count =
      total >= 0 ? std::to_string(done) + "/" + std::to_string(total) : std::to_string(done);
  const std::string left = total >= 0 && rate > 0
                               ? format_duration(static_cast<double>(total - done) / rate) + " left"
                               : "";
  const std::string forms[] = {
      "vemdo-batch: " + count + " pictures, " + rate_text + (left.empty() ? "" : ", " + left),
      count + " pictures, " + rate_text + (left.empty() ? "" : ", " + left),
      count + (left.empty() ? "" : ", " + left),
      count,
  };
  for (const std::string &form : forms) {
    if (width <= 0 || static_cast<int>(form.size()) < width) {
      return form;
    }
  }
  return "";
}

namespace {

// How many columns of the line before can still show: a terminal narrowed
// since has cut or wrapped the rest, and a blank past its width would wrap.
int still_shown(const progress_line &line, int width) {
  return width > 0 ? std::min(line.shown, width - 1) : line.shown;
}

} // namespace

std::string progress_redraw(progress_line &line, const std::string &text, int width) {
  const int length = static_cast<int>(text.size());
  const int before = still_shown(line, width);
  line.shown = std::max(before, length);
  return "\r" + text + std::string(static_cast<std::size_t>(std::max(before - length, 0)), ' ');
}

std::string progress_clearing(progress_line &line, int width) {
  const int before = still_shown(line, width);
  line.shown = 0;
  return before > 0 ? "\r" + std::string(static_cast<std::size_t>(before), ' ') + "\r" : "";
}

void draw_progress(progress_line &line, long long done, long long total, double seconds) {
  const int width = terminal_width(stderr);
  const std::string redraw =
      progress_redraw(line, progress_text(done, total, seconds, width), width);
  write_standard_error(redraw.data(), redraw.size());
}

void clear_progress(progress_line &line) {
  if (line.shown > 0) {
    const std::string blank = progress_clearing(line, terminal_width(stderr));
    write_standard_error(blank.data(), blank.size());
  }
}
