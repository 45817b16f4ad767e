// The netpbm PGM file: reading one picture from a stream, P5 (binary) or P2
// (plain), and writing a picture as P5. The same on every system.
//
// Usage:
//   pixmap picture;
//   if (const int error = read_pgm_file(file, picture)) {      // a file: one picture
//     ... describe_pgm_error(error) ...
//   }
//   while ((error = read_pgm(stdin, picture)) == 0) { ... }    // a stream: picture after picture
//   if (error != pgm_end_of_stream) { ... describe_pgm_error(error) ... }
//
// The header is read as netpbm's readers read it: width, height and maxval in
// decimal, each ended by one character that is not a digit; blanks, tabs,
// line ends, vertical tabs and form feeds between them, and comments, from #
// to the end of the line, anywhere in them (a comment also ends a number).
// After the maxval comes that one ending character, then the raster: in P5
// one byte a sample up to maxval 255 and two bytes, big-endian, above; in P2
// decimal numbers, each ended by a character that is not a digit (the last one
// may end the file). Leading zeros and numbers of any length are taken; a
// number too large for its place is that place's error. Beyond netpbm 11,
// which takes the same otherwise: vertical tab and form feed count as
// whitespace (netpbm's format page says so, its reader does not), the last
// plain sample may end the file, and whitespace may come before a file's
// first picture.
//
// After a file's picture, netpbm's one-picture tools (pnmtopng, pgmtopgm,
// pamflip) ignore whatever follows, while its tools for streams (pamtopnm,
// pamfile -allimages) read on and fail on what is not a picture. A file gives
// one result here, so read_pgm_file refuses anything but whitespace after the
// picture rather than drop a second picture unseen.
//
// Memory grows with the samples as they arrive, so a header that claims more
// than its input holds costs at most about a megabyte before its input ends;
// a file that does hold the whole raster has it read in one block.
//
// Errors come back as values (0: none): an errno value from the system (ENOMEM
// when memory cannot hold the picture), or one of the pgm_ values below;
// describe_pgm_error gives the words of either. Nothing is printed.
#pragma once

#include "image/pixmap.h"

#include <cstdio>
#include <vector>

// The reader's answers beside errno's values; all negative, below the -1 and
// -2 of replace_file.h.
constexpr int pgm_end_of_stream = -100;       // read_pgm: nothing but whitespace was left
constexpr int pgm_not_pgm = -101;             // begins with neither P5 nor P2
constexpr int pgm_color_ppm = -102;           // P3 or P6: a color picture
constexpr int pgm_pam = -103;                 // P7: netpbm's PAM
constexpr int pgm_truncated_header = -104;    // ends before maxval and the character after it
constexpr int pgm_bad_header = -105;          // something not a number where one goes
constexpr int pgm_zero_size = -106;           // width or height 0
constexpr int pgm_bad_maxval = -107;          // maxval 0 or above largest_maxval
constexpr int pgm_too_large = -108;           // width * height too large to address
constexpr int pgm_truncated_data = -109;      // ends before the last sample
constexpr int pgm_bad_sample = -110;          // P2: something not a number where a sample goes
constexpr int pgm_sample_above_maxval = -111; // a sample above maxval
constexpr int pgm_trailing_data = -112;       // read_pgm_file: more after the picture

// Words for an error value: a pgm_ value's, or else describe_error's.
const char *describe_pgm_error(int error);

// Reads the next picture of a stream of pictures one after another, as
// netpbm's multi-image streams hold them, and leaves the stream just after
// it. Whitespace before the picture is skipped; when nothing else is left the
// answer is pgm_end_of_stream. The stream is to be buffered (stdio's default):
// the header is read a character at a time. On any answer but 0 `image` is
// left empty; its vectors' memory is reused from one picture to the next.
[[nodiscard]] int read_pgm(std::FILE *stream, pixmap &image);

// Reads a file that holds one picture: as read_pgm, except that an empty file
// is pgm_truncated_header, and anything after the picture but whitespace (a
// second picture, say) is pgm_trailing_data.
[[nodiscard]] int read_pgm_file(std::FILE *file, pixmap &image);

// The P5 file of `image` ("P5\n<width> <height>\n<maxval>\n", then the raster)
// into `file`, replacing what it held. 0, ENOMEM, or EINVAL for a picture
// that is not whole (a maxval out of range, samples not width * height, or of
// the other depth), of which nothing is written.
[[nodiscard]] int encode_pgm(const pixmap &image, std::vector<unsigned char> &file);

// Writes the P5 file of `image` to a stream open for binary writing, then
// flushes it, so that a failed write shows here. 0 or an errno value (EINVAL
// as encode_pgm's).
[[nodiscard]] int write_pgm(std::FILE *stream, const pixmap &image);
