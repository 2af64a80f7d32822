/*
 * Turns argv into an operation, option texts and two file names, and ends the run with a message
 * at the first mistake. parse_command_line comes first: it directs the messages and sets the
 * program name that later refusals quote. It leaves option values as unconverted text, because
 * which of them an operation takes is settled afterwards by operation_number and
 * value_for_operation. The whole_* functions then convert those texts, and the path and descriptor
 * functions settle both ends of the run.
 */
#include "console/command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/console.hpp"
#include "outlets/escaped_bytes.hpp"
#include "outlets/lost_text.hpp"
#include "outlets/messages.hpp"
#include "console/number_conversions.hpp"
#include "outlets/run_hooks.hpp"

namespace grey {

namespace {

// The program whose words are taken, for the messages about them.
const char* program_name = "";

// A mistake in the words: the line says what is wrong and where to look.
[[noreturn]] void misused(const std::string& what) {
    fail(what + "; " + program_name + " --help tells how to call it");
}

[[noreturn]] void print_and_end(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    end_run(status_after_text(program_name, 0));
}

const option_definition* option_of_letter(const command_line_syntax& syntax, char letter) {
    for (std::size_t k = 0; k < syntax.option_count; ++k)
        if (syntax.options[k].letter == letter) return &syntax.options[k];
    return nullptr;
}

// Only the exact name matches, so --mas does not find --mask. An option without a long name holds
// nullptr, which must be skipped before the comparison because a std::string cannot be compared
// with a null pointer.
const option_definition* option_of_long_name(const command_line_syntax& syntax, const std::string& name) {
    for (std::size_t k = 0; k < syntax.option_count; ++k)
        if (syntax.options[k].long_name != nullptr && name == syntax.options[k].long_name) return &syntax.options[k];
    return nullptr;
}

// The number must be the whole word, with nothing before it either: the
// conversion itself would skip leading blanks.
template <typename Number, typename Convert>
Number whole_number(const option_definition& option, const char* text, Convert convert) {
    char* end = nullptr;
    Number value = convert(text, &end);
    // Three refusals: nothing converted (an empty value, as from --mask=), something left over (3x
    // stops at x), and a leading blank, which the conversion would have skipped silently.
    if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])))
        misused("the value of " + option_name(option) + " is not a number: \"" + escape_control_bytes(text) + "\"");
    return value;
}

// A terminal at the end of a word: "-" is the descriptor itself, a name a
// character device that says it is one.
bool names_a_terminal(const std::string& word, int descriptor) {
    if (word == "-") return isatty(descriptor) == 1;
    const std::string& path = word;
    struct stat info {};
    // Looking at the file type first keeps the open below away from regular files and from pipes,
    // where opening could wait for the other end.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process,
    // and O_NONBLOCK keeps the open from waiting on a line that is not ready.
    int fd = ::open(path.c_str(), (descriptor == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // the reader or the writer says why
    // A character device need not be a terminal: /dev/null passes the type test but fails this
    // one, so it stays usable.
    const bool terminal = isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

}  // namespace

long operation_number(const command_line& given, const std::vector<std::string>& words) {
    for (std::size_t k = 0; k < words.size(); ++k)
        if (given.operation == words[k]) return static_cast<long>(k);
    fail("unknown operation \"" + escape_control_bytes(given.operation) + "\"; " + program_name + " --help lists them");
}

// The index k serves both options and given.values, so options must be the table that was given to
// parse_command_line. A switch that was given holds "", not nullptr, and so counts as present.
const char* value_for_operation(const command_line& given, const option_definition* options, std::size_t k,
                                bool takes, bool needs, const std::vector<std::string>& owners) {
    const char* value = given.values[k];
    const std::string name = option_name(options[k]);
    const std::string operation = escape_control_bytes(given.operation);
    if (needs && value == nullptr) fail(operation + " needs " + name + " " + options[k].value_name);
    if (!takes && value != nullptr) {
        if (owners.size() == 1) fail(name + " is for " + owners[0] + " only, not for " + operation);
        fail(name + " is not for " + operation);
    }
    return value;
}

// Messages name an option by its letter even when the user wrote the long form, so every option
// needs one.
std::string option_name(const option_definition& option) { return std::string("-") + option.letter; }

command_line parse_command_line(int argc, char** argv, const command_line_syntax& syntax) {
    messages_to_standard_error(syntax.program);
    program_name = syntax.program;
    command_line given;
    given.values.assign(syntax.option_count, nullptr);
    std::vector<std::string> words;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        // A lone "-" is a file word, and so is an empty word, whose first character reads as the
        // terminating NUL.
        if (options_ended || word == "-" || word[0] != '-') {
            words.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        // Words are taken from left to right, so a mistake before --help is reported instead of
        // the usage, and a --help standing where an option expects its value is taken as that
        // value.
        if (word == "--help" || word == "-h") print_and_end(syntax.usage);
        if (word == "--version") print_and_end(std::string(syntax.program) + " " + GREY_VERSION + "\n");
        const option_definition* option = nullptr;
        const char* joined = nullptr;  // a value in the same word
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            // With --mask=3, equals is 6 and the name is the 4 characters from index 2. Without
            // '=', equals is npos and the huge count is cut at the end of the word.
            option = option_of_long_name(syntax, word.substr(2, equals - 2));
            // The pointer goes into argv rather than word, which is gone after this turn of the
            // loop while the value is kept.
            if (option != nullptr && equals != std::string::npos) joined = argv[k] + equals + 1;
        } else {
            option = option_of_letter(syntax, word[1]);
            if (option != nullptr && word.size() > 2) joined = argv[k] + 2;
        }
        if (option == nullptr) misused("unknown option \"" + escape_control_bytes(word) + "\"");
        // The slot has the option's index in the table. An option given twice overwrites it, so
        // the last value counts.
        const char*& value = given.values[static_cast<std::size_t>(option - syntax.options)];
        if (!option->takes_value) {
            // Switches cannot be bundled: in -sx the x would be a joined value and is refused
            // here.
            if (joined != nullptr)
                misused("the option " + option_name(*option) + " takes no value: \"" + escape_control_bytes(word) + "\"");
            value = "";
        } else if (joined != nullptr) {
            value = joined;
        } else {
            if (k + 1 == argc) misused("the option " + option_name(*option) + " needs a value");
            value = argv[++k];
        }
    }
    if (words.empty()) misused("no operation is given");
    if (words.size() > 3) misused("one word too many: \"" + escape_control_bytes(words[3]) + "\"");
    given.operation = words[0];
    if (words.size() > 1) given.input = words[1];
    if (words.size() > 2) given.output = words[2];
    return given;
}

namespace {

// The value of `option` in `text`, refused where problem(value) names a
// problem with it.
template <typename Number>
Number checked_number(const option_definition& option, const char* text, Number (*convert)(const char*, char**),
                      const char* (*problem)(Number value)) {
    Number value = whole_number<Number>(option, text, convert);
    if (problem != nullptr)
        if (const char* wrong = problem(value))
            misused("the value of " + option_name(option) + " " + wrong + ": \"" + escape_control_bytes(text) + "\"");
    return value;
}

}  // namespace

long whole_long(const option_definition& option, const char* text, const char* (*problem)(long value)) {
    return checked_number<long>(option, text, long_from, problem);
}

float whole_float(const option_definition& option, const char* text, const char* (*problem)(float value)) {
    return checked_number<float>(option, text, float_from, problem);
}

double whole_double(const option_definition& option, const char* text) {
    return whole_number<double>(option, text, double_from);
}

std::string input_path(const command_line& given) {
    if (names_a_terminal(given.input, 0))
        fail("standard input is a terminal, and an image is not typed: name an INPUT file or pipe an image in");
    return given.input == "-" ? "/dev/stdin" : given.input;
}

std::string output_path(const command_line& given) {
    if (names_a_terminal(given.output, 1))
        fail("an image is not written to a terminal: name an OUTPUT file or redirect standard output (> out.pgm)");
    return given.output == "-" ? "/dev/stdout" : given.output;
}

// Only "-" selects the descriptor; /dev/stdin typed as a name gives -1, although input_path
// returns the same text for both.
int input_descriptor(const command_line& given) { return given.input == "-" ? STDIN_FILENO : -1; }

int output_descriptor(const command_line& given) { return given.output == "-" ? STDOUT_FILENO : -1; }

}  // namespace grey
