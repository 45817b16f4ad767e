// The job for one picture, shared by vemdo and vemdo-batch, and the line that
// reports its failure.
#include "app/filter_file.h"

#include "app/filter_picture.h"
#include "app/report.h"
#include "filter/median_filter.h"
#include "image/pgm_file.h"
#include "image/picture_file.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// How a leftover file is shown: beside the output, in the directory the
// output's shown name has; a whole path as it is. One name either way.
void add_leftover(message_line &line, const char *output, const char *leftover) {
  const std::size_t output_directory = directory_length(output);
  char joined[2 * path_capacity];
  std::size_t length = 0;
  if (output_directory > 0 && !is_separator(leftover[0])) {
    length = std::min(output_directory, path_capacity - 1);
    std::memcpy(joined, output, length);
  }
  const std::size_t rest = std::min(std::strlen(leftover), sizeof joined - 1 - length);
  std::memcpy(joined + length, leftover, rest);
  joined[length + rest] = '\0';
  add_name(line, joined);
}

// A picture's failure starts as its input's, with nothing read or left yet.
void begin_failure(const char *input, job_failure &failure) {
  failure.input = input;
  failure.leftover.path[0] = '\0';
  failure.read_from = {};
  failure.file = input;
  failure.refusal = write_refusal::none;
}

// Writes a picture's result, raw or PGM, in its place; a failure is the
// picture's. The output may not lead to the file just read: through a
// symbolic link the result would take the input's place; a hard link makes
// the two names one file, and which of them was meant to keep the old picture
// is a guess.
bool write_result(const output_place &output, file_bytes content, job_failure &failure) {
  failure.file = output.shown;
  const write_outcome outcome =
      write_file_bytes(output.directory, output.name, content, &failure.read_from, output.record,
                       failure.leftover, output.group, output.shown, failure.input);
  failure.error = outcome.error;
  failure.refusal = outcome.refusal;
  return written(outcome);
}

} // namespace

bool read_input(const char *input, raw_image &noisy, job_failure &failure) {
  begin_failure(input, failure);
  failure.error = read_raw_image(input, noisy, &failure.read_from);
  return failure.error == 0;
}

bool filter_and_write(const output_place &output, const raw_image &noisy, raw_image &result,
                      job_failure &failure) {
  // The filter writes only the interior; the frame is the input's, copied
  // alone rather than with the whole picture, which the filter overwrites.
  constexpr std::size_t last_row = picture_size - picture_side;
  std::copy_n(noisy.begin(), picture_side, result.begin());
  std::copy_n(noisy.begin() + last_row, picture_side, result.begin() + last_row);
  for (std::size_t row = picture_side; row < last_row; row += picture_side) {
    result[row] = noisy[row];
    result[row + picture_side - 1] = noisy[row + picture_side - 1];
  }
  median_filter(noisy, result);
  return write_result(output, {result.data(), result.size()}, failure);
}

bool read_pgm_input(const char *input, pixmap &noisy, job_failure &failure) {
  begin_failure(input, failure);
  std::FILE *file = open_to_read(input, failure.error);
  if (file == nullptr) {
    return false;
  }
  failure.error = identify_file(file, failure.read_from);
  if (failure.error == 0) {
    failure.error = read_pgm_file(file, noisy);
  }
  // Only read: a failed close loses nothing.
  static_cast<void>(std::fclose(file));
  return failure.error == 0;
}

bool filter_and_write_pgm(const output_place &output, const pixmap &noisy, pixmap &result,
                          std::vector<unsigned char> &file, int threads, job_failure &failure) {
  // Memory for the result is the input's failure: its size asked for it.
  failure.error = filter_picture(noisy, result, threads);
  if (failure.error == 0) {
    failure.error = encode_pgm(result, file);
  }
  if (failure.error != 0) {
    return false;
  }
  return write_result(output, {file.data(), file.size()}, failure);
}

bool filter_file(const char *input, const output_place &output, raw_image &noisy, raw_image &result,
                 job_failure &failure) {
  return read_input(input, noisy, failure) && filter_and_write(output, noisy, result, failure);
}

void report_failure(const char *program, const job_failure &failure) {
  message_line line;
  start_line(line, program);
  if (failure.refusal == write_refusal::output_is_result) {
    add_name(line, failure.input);
    add_text(line, ": not written: ");
    add_name(line, failure.file);
    add_text(line, " leads to the result of an earlier picture of this run");
    end_line(line);
    return;
  }
  add_name(line, failure.file);
  add_text(line, ": ");
  if (failure.refusal == write_refusal::output_is_input) {
    add_text(line, "is the same file as ");
    add_name(line, failure.input);
    end_line(line);
    return;
  }
  if (failure.refusal == write_refusal::output_is_gone) {
    add_text(line, "leads to a file that no name reaches any more, where the result would be lost");
    end_line(line);
    return;
  }
  add_text(line, describe_pgm_error(failure.error));
  if (failure.leftover.path[0] != '\0') {
    add_text(line, " (left behind: ");
    add_leftover(line, failure.file, failure.leftover.path);
    add_text(line, ": ");
    add_text(line, describe_error(failure.leftover.error));
    add_text(line, ")");
  }
  end_line(line);
}
