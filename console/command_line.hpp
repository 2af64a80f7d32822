// The command-line front end both programs share: the words of
//   PROGRAM OPERATION [OPTION...] [INPUT [OUTPUT]]
// taken apart, their numbers converted, and the two files made ready.
//
// The first word that is no option is the operation, the next two the files.
// Options may stand anywhere among them, in short form with their
// value as the next word or joined to the letter (-m 3, -m3) and in long form
// (--mask 3, --mask=3); "--" ends the options, so that a file name may begin
// with '-'. A value is the next word whatever it looks like, so -a -10 gives
// -10. "--help" (or "-h") and "--version" anywhere before "--" print the
// usage, or the program's name and the project's version, on standard output
// and end the run with status 0.
//
// Every mistake ends the run with one line on standard error and status 2
// (messages.hpp): an unknown operation or option, a missing value, a value
// that is not wholly a number, a number out of bounds, a word too many. The
// numbers are converted as the dialogue converts its answers
// (number_conversions.hpp), but the whole word must be the number.
//
// INPUT and OUTPUT default to "-": standard input and standard output, read
// and written through descriptors 0 and 1 where they stand, never opened
// again by a name, so that neither /dev nor /proc is needed; messages and
// the comment line show them as /dev/stdin and /dev/stdout. An image is
// never read from or written to a terminal: the run is refused, saying what
// to do instead, before anything is read. Every word of the user's quoted in
// a message has its control bytes escaped (escaped_bytes.hpp).
#pragma once

#include <string>
#include <vector>

namespace grey {

struct option_definition {
    char letter;            // -m
    const char* long_name;  // --mask
    bool takes_value;       // -m M; otherwise a switch such as -s
    const char* value_name; // M, as the usage writes it
};

struct command_line {
    std::string operation;
    std::vector<const char*> values;  // one per option_definition: its value ("" for a switch given), or nullptr
    std::string input = "-";
    std::string output = "-";
};

// What --help and --version print, and the options a program has.
struct command_line_syntax {
    const char* program;  // a name that lives as long as the run
    std::string usage;  // the whole text of --help
    const option_definition* options;
    std::size_t option_count;
};

// Takes argv[1] ... argv[argc - 1] apart; messages go to standard error from
// here on. The operation is not checked here: the program knows its words.
command_line parse_command_line(int argc, char** argv, const command_line_syntax& syntax);

// The number of the operation among `words`, in menu order; an operation
// that is none of them is refused, pointing at --help.
long operation_number(const command_line& given, const std::vector<std::string>& words);

// The value of options[k] for the operation given, or nullptr: refused when
// the operation needs it and it is missing, and when the operation does not
// take it and it is given. `owners` are the words of the operations that
// take it, for the message.
const char* value_for_operation(const command_line& given, const option_definition* options, std::size_t k,
                                bool takes, bool needs, const std::vector<std::string>& owners);

// The option written as the user may write it ("-m"), for messages.
std::string option_name(const option_definition& option);

// The value of an option as a number, the whole word; `problem`, when given,
// names what is wrong with a value read, as the dialogue's checks do.
long whole_long(const option_definition& option, const char* text, const char* (*problem)(long value) = nullptr);
float whole_float(const option_definition& option, const char* text);
double whole_double(const option_definition& option, const char* text);

// The file to read and the file to write, with "-" shown as /dev/stdin and
// /dev/stdout; refuses a terminal at either end.
std::string input_path(const command_line& given);
std::string output_path(const command_line& given);

// The descriptor that "-" stands for at that end (0 for INPUT, 1 for
// OUTPUT), or -1 where a file is named.
int input_descriptor(const command_line& given);
int output_descriptor(const command_line& given);

}  // namespace grey
