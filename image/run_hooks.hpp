// The three points where a run meets the outside world in ways a test cannot
// arrange from outside: obtaining storage, giving it back, and ending early.
//
// The image core defines all three weakly (run_hooks.cpp): malloc, free and
// std::exit. A program links them unchanged. The fault-injection tests link
// a variant of a program with their own storage_request, to fail one chosen
// request; the dialogue fuzzer links its own three, to run a whole dialogue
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

}  // namespace grey
