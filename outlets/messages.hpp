// Where the one-line messages of a run go, and the two ways a run ends with
// one: refusals, failures and exhausted storage.
//
// In the dialogue they go to standard output, between the prompts the user
// reads there, exactly as the dialogue has always said them. On the command
// line standard output may carry the image, so every message goes to
// standard error instead, after the program's name and a colon, and a
// refusal is never asked again: the run ends there.
//
// The dialogue is the default; a program's command-line front end switches
// once, before anything is read, and nothing switches back.
#pragma once

#include <cstdio>
#include <string>

namespace grey {

// From now on messages go to standard error, each beginning "program: ".
void messages_to_standard_error(const char* program);

// Whether the run takes its answers from the command line.
bool on_command_line();

// The stream of messages, with the program's name already written on the
// command line: each call begins one message line, which the caller ends.
std::FILE* begin_message();

// Ends the run because storage other than a matrix or vector could not be
// had: "not enough storage available for " and `what`, exit status 1, the
// status of exhausted storage. Allocates nothing on the way out.
[[noreturn]] void fail_for_storage(const char* what, const char* detail = "");

// The same for storage to handle the file `name`: "not enough storage
// available for " `what` " \"name\"", the name's control bytes escaped
// (escaped_bytes.hpp). If even that line cannot be put together, the name
// is left out of it.
[[noreturn]] void fail_for_storage_of_file(const char* what, const std::string& name);

// Ends the run with one line and exit status 2.
[[noreturn]] void fail(const std::string& message);

}  // namespace grey
