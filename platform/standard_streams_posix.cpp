// Standard streams on POSIX systems, where they are binary already.
#include "platform/standard_streams.h"

#include "platform/interrupts.h"

#include <csignal>

void make_output_binary() {}

// prepare_process ignored SIGPIPE, so that a write would answer EPIPE; ended
// by it now, as an interrupt ends the process.
void end_as_reader_gone() { end_as_interrupted(SIGPIPE); }
