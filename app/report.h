// The one line on standard error that reports a failure, and how names stand
// in it: each shown so that the line stays one line, shows no terminal
// control, and stands for exactly one name.
//
//   message_line line;
//   start_line(line, "vemdo");
//   add_name(line, file);
//   add_text(line, ": ");
//   add_text(line, describe_error(error));
//   end_line(line);
//
// A name stands as it is when it holds only characters no shell takes for
// its own (letters, digits, printable UTF-8, and "%+,-./@]_" anywhere, "#" and
// "~" past the first, "{" and "}" beside others), as coreutils leaves a name
// bare; ':' is no such character, so that a bare name never runs into the
// message's next part. Any other name is shown in single quotes, as a shell
// would read it back: a quote as '\'', and each run of control characters
// (C0, DEL, C1, the line and paragraph separators), hidden marks
// (bidirectional and zero-width ones, the blanks that pass for a space) and
// bytes that are no UTF-8 as $'...' between quoted parts, with \n, \t or \ooo
// for each of their bytes: 'a b', 'x: y', 'it'\''s', 'new'$'\n''line'. On
// Windows a backslash separates directories, and stands bare. A line of any
// length is written whole, in pieces where it must be.
#pragma once

#include <cstddef>
#include <string>

// Room for a line's usual length; a longer one goes out in pieces.
constexpr std::size_t line_capacity = 4096;

struct message_line {
  char text[line_capacity];
  std::size_t length;
};

// The whole name as it is shown, for a message put together elsewhere; in
// quotes even where it would stand bare, for a value that is no name.
std::string shown_name(const char *name, bool always_quoted = false);

void start_line(message_line &line, const char *program);
void add_text(message_line &line, const char *text);
void add_name(message_line &line, const char *name);
// Ends the line with a newline and writes what is left of it.
void end_line(message_line &line);

// "<program>: <file>: <reason>", the file's name shown as above.
void report_line(const char *program, const char *file, const char *reason);
