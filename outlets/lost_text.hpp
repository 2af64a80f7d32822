// Text that never reached the user is a failed run.
//
// Everything the programs say goes through stdio to standard output and
// standard error: the dialogue, the statistics, the confirmation and the
// messages. A write that fails there (a full disk, a closed descriptor, a
// pipe whose reader has gone while SIGPIPE is ignored, a terminal hung up)
// loses text without ending the run; stdio keeps the stream's error flag.
// At the end of a run that would otherwise succeed, both streams are flushed
// and their flags read, and standard output is closed, since some file
// systems report a failed write only then. Lost text makes the exit status
// 2, the status of every failure other than exhausted storage, after one
// line on standard error naming the stream and the reason ("gorsel: cannot
// write standard output: No space left on device"). An image already
// written stays where it is: it is complete, only the words about it are
// missing.
#pragma once

#include <cstdio>

namespace grey {

// fflush(to) for standard output or standard error, noting the reason of
// the first failure on that stream for the line at the end; whether text
// was lost is told there, by status_after_text.
void flush_text(std::FILE* to);

// The status a run that reached its end with `status` exits with: `status`
// itself, or 2 when it was 0 and text for standard output or standard error
// was lost. `program` begins the line that says so. Nothing may be written
// to standard output afterwards.
int status_after_text(const char* program, int status);

}  // namespace grey
