// The console dialogue both programs lead: prompts, answers and the one-line
// failure that ends a run.
//
// A prompt is written as given (already padded to its column) and flushed, so
// it is on the screen before the program waits. An answer is the whole next
// line of standard input, of any length, without its line feed; a last line
// without a line feed counts. Numbers are taken from the start of the answer
// as strtol (base 10, saturating), strtof and strtod take them; whatever
// follows the number is ignored.
//
// An answer that carries no number where one is asked, and end of input
// before an answer, end the run: one line naming the question and what was
// typed, exit status 2. Exit status 1 stays reserved for exhausted storage.
#pragma once

#include <string>

namespace grey {

// The opening of both programs: an empty line, the title and an empty line,
// then the seven lines of the notice (an empty line after the third, fifth
// and seventh) between two lines of asterisks, each followed by an empty line.
void print_banner(const char* title, const char* const (&notice)[7]);

std::string ask_text(const char* prompt);
long ask_long(const char* prompt);
float ask_float(const char* prompt);
double ask_double(const char* prompt);

// Ends the run because of an answer: the question (the prompt without its
// padding), the problem, and the answer as typed.
[[noreturn]] void fail_answer(const char* prompt, const std::string& answer, const char* problem);

// Ends the run because storage other than a matrix or vector could not be
// had: "not enough storage available for " and `what`, exit status 1, the
// status of exhausted storage. Allocates nothing on the way out.
[[noreturn]] void fail_for_storage(const char* what, const char* detail = "");

// Ends the run with one line on standard output and exit status 2.
[[noreturn]] void fail(const std::string& message);

}  // namespace grey
