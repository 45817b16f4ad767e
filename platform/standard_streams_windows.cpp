// Standard streams on Windows, where the C library translates line ends
// unless told not to.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

void make_output_binary() { static_cast<void>(_setmode(_fileno(stdout), _O_BINARY)); }

void end_as_reader_gone() { std::_Exit(EXIT_FAILURE); }
