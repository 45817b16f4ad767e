// vemdo-batch's stream: pictures read from standard input, one after another,
// filtered, and their results written to standard output in the same order.
#pragma once

#include "app/batch_options.h"

// Runs the stream to its end, `jobs` pictures filtered at a time, and returns
// the exit status. A picture that cannot be read ends the stream, after the
// results of all before it, with one line on standard error; so does a write
// that fails. A reader of standard output that has gone ends the process
// quietly, as end_as_reader_gone says.
int run_stream(const batch_settings &settings, int jobs);
