// The console dialogue both programs lead: prompts, answers and the one-line
// messages about them.
//
// A prompt is its question padded with blanks to the answer column, so that
// all answers begin in the same column, and is flushed, so that it is on the
// screen before the program waits. An answer is the whole next
// line of standard input, of any length, without its line end: a line feed,
// or a carriage return and a line feed as a file written on Windows has them.
// A last line without a line feed counts. Numbers are taken from the start of
// the answer as strtol (base 10, saturating), strtof and strtod take them;
// whatever follows the number is ignored.
//
// Where standard input and standard output are both a terminal, and the build
// has libedit, the answer is edited on its line (line_editor.hpp); everywhere
// else it is read byte for byte as it comes.
//
// An answer that cannot be used (it holds a NUL byte, carries no number where
// one is asked, or fails the caller's check) is refused with one line naming
// the question, the problem and the answer as typed. At a terminal the prompt
// then comes again, so a typo costs one answer; from a pipe or a file the run
// ends there with exit status 2, so a script fails loudly. The end of input
// before an answer always ends the run with exit status 2. Exit status 1
// stays reserved for exhausted storage.
#pragma once

#include <cstddef>
#include <string>

namespace grey {

// Every answer begins in this column: the prompts, and gorsel's menu lines
// beside them, are padded to it with blanks.
constexpr std::size_t answer_column = 34;

// `text` followed by blanks up to the answer column (a longer text as it is).
std::string padded(const std::string& text);

// The opening of both programs: an empty line, the title and an empty line,
// then the seven lines of the notice (an empty line after the third, fifth
// and seventh) between two lines of asterisks, each followed by an empty line.
void print_banner(const char* title, const char* const (&notice)[7]);

// The opening of a dialogue: its progress on standard output where that is a
// terminal, then the banner.
void begin_dialogue(const char* title, const char* const (&notice)[7]);

// A file name, used exactly as typed. At a terminal with line editing, Tab
// completes it from the names in the starting directory.
std::string ask_file_name(const char* question);

// A number; `problem`, when given, names what is wrong with a value read
// ("must be 0 or more"), or gives nullptr for a value the caller can use.
long ask_long(const char* question, const char* (*problem)(long value) = nullptr);
// A menu number from 0 to choices - 1. At a terminal any other number is
// refused as a typo and asked again; from a pipe or a file it is taken as it
// is, and the caller runs no operation for it.
long ask_choice(const char* question, long choices);
float ask_float(const char* question);
double ask_double(const char* question);

// The messages below go where messages.hpp sends them: standard output in
// the dialogue, standard error on the command line, where nothing is asked
// again.

// Refuses an answer: one line with the question, the problem and the answer
// as typed, a NUL byte shown as \0 and other control bytes escaped
// (escaped_bytes.hpp). Returns at a terminal, so
// that the caller asks again; ends the run with exit status 2 elsewhere.
void refuse_answer(const char* question, const std::string& answer, const char* problem);

// Refuses what an answer named (a file that cannot be read or written) with
// the one line `message`; returns at a terminal, ends the run with exit
// status 2 elsewhere.
void refuse(const std::string& message);

}  // namespace grey
