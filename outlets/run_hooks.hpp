// The points where a run meets the outside world in ways a test cannot
// arrange from outside: obtaining storage, giving it back, ending early, and
// the moment between two writes of an output raster, how long work goes on
// before its progress is shown, and the input file just opened.
//
// The image core defines all of them weakly (run_hooks.cpp): malloc, free,
// std::exit, nothing, half a second and nothing. A program links them
// unchanged. The fault-injection tests link a variant of a program with their
// own storage_request, to fail one chosen request; the interruption tests link
// one with their own before_raster_write, to send a signal at a chosen point
// of the output; the progress test links one with its own
// progress_quiet_seconds, to see the progress of a small image at once; the
// read-error tests link their own input_opened, to put a descriptor whose
// reads fail after the bytes they chose in the place of the input; the
// dialogue fuzzer links its own storage and end_run, to run a whole dialogue
// in-process and come back from a run that ended early with nothing leaked.
// None of them reads the environment or holds state in the programs.
#pragma once

#include <cstddef>

namespace grey {

// One block of `bytes` bytes for `routine` ("alloc_matrix" or "alloc_vector"),
// or nullptr when it cannot be had. Every request of the storage routines, and
// nothing else, comes through here.
void* storage_request(const char* routine, std::size_t bytes);

// Gives back a block from storage_request.
void storage_release(void* block);

// Ends the run with `status`; standard output has been flushed.
[[noreturn]] void end_run(int status);

// Called before each write of a part of the raster of an output image, while
// the file that receives it is open.
void before_raster_write();

// Seconds of work after which its progress line is shown (progress.hpp).
double progress_quiet_seconds();

// Called by read_pgm with the descriptor of the input once it is open,
// before anything is learnt or read from it.
void input_opened(int fd);

}  // namespace grey
