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
// Names are taken as UTF-8: printable characters as they are; a backslash as
// \\ (but on Windows, where it separates directories); newline and tab as \n
// and \t; other control characters (C0, DEL, C1, the line and paragraph
// separators, bidirectional and zero-width marks) and bytes that are no UTF-8
// as \ooo, byte by byte. A line of any length is written whole, in pieces
// where it must be.
#pragma once

#include <cstddef>
#include <string>

// Room for a line's usual length; a longer one goes out in pieces.
constexpr std::size_t line_capacity = 4096;
// The most one character of a name can take when shown: four bytes as \ooo.
constexpr std::size_t shown_capacity = 17;

struct message_line {
  char text[line_capacity];
  std::size_t length;
};

// How the character that starts at `name` is shown, in `shown` (ended by a
// zero); returns how many bytes of the name it took, 0 at the name's end.
std::size_t show_character(const char *name, char (&shown)[shown_capacity]);

// The whole name as it is shown, for a message put together elsewhere.
std::string shown_name(const char *name);

void start_line(message_line &line, const char *program);
void add_text(message_line &line, const char *text);
void add_name(message_line &line, const char *name);
// Ends the line with a newline and writes what is left of it.
void end_line(message_line &line);

// "<program>: <file>: <reason>", the file's name shown as above.
void report_line(const char *program, const char *file, const char *reason);
