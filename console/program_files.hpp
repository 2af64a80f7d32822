// The input and output image of a program's run, asked for or given, and
// read or written. A file that cannot be read or written is refused with one
// line naming it and the reason: at a terminal its prompt comes again (for
// the output, the image already computed waits for a name it can be written
// under); from a pipe or a file, and on the command line, the run ends there
// with exit status 2. Names in these lines, and in the confirmation, have
// their control bytes escaped (escaped_bytes.hpp), so that no name can send
// the terminal an escape sequence. A descriptor given (standard input or
// output, the command line's "-") is read or written where it stands, and
// `name` only shows it.
#pragma once

#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <cstdio>

#include "console/command_line.hpp"
#include "console/console.hpp"
#include "outlets/escaped_bytes.hpp"
#include "outlets/messages.hpp"
#include "outlets/progress.hpp"
#include "image/pgm.hpp"
#include "image/storage_plan.hpp"

namespace grey {

// What both programs' --help say of their files.
inline constexpr char files_help[] =
    "With them it reads INPUT, writes the result to OUTPUT with the dialogue's\n"
    "comment lines and says nothing on success; INPUT and OUTPUT default to -,\n"
    "standard input and standard output.\n"
    "\n"
    "INPUT is binary PGM (P5), plain PGM (P2) or grey PAM (P7) of any maximum\n"
    "value M from 1 to 65535, its samples taken as they are. OUTPUT is binary\n"
    "PGM of the same maximum: one byte a sample up to 255, two above it.\n";

// Reads the image of `name`, or refuses the name; false after a refusal
// that returned, at a terminal.
template <typename T>
bool read_input_image(const std::string& name, image_matrix<T>* u, long* nx, long* ny, long* maxval,
                      int descriptor = -1) {
    std::string why;
    if (descriptor >= 0 ? read_pgm_descriptor(descriptor, name, u, nx, ny, maxval, &why)
                        : read_pgm(name, u, nx, ny, maxval, &why))
        return true;
    refuse("cannot read input image \"" + escape_control_bytes(name) + "\": " + escape_control_bytes(why));
    return false;
}

// Asks for the input name until read_pgm reads the image; gives the name as typed.
template <typename T>
std::string ask_input_image(const char* question, image_matrix<T>* u, long* nx, long* ny, long* maxval) {
    for (;;) {
        std::string name = ask_file_name(question);
        if (read_input_image(name, u, nx, ny, maxval)) return name;
    }
}

// An output name, refused at once when empty rather than after the work.
inline std::string ask_output_name(const char* question) {
    for (;;) {
        std::string name = ask_file_name(question);
        if (!name.empty()) return name;
        refuse_answer(question, name, "is no file name");
    }
}

// The dialogue's last questions: those of the operation chosen (its row's
// `ask`, where the row has one; none for a choice of none), the output
// image's name, and the empty line that ends the dialogue before the work.
template <typename Row, typename Answers>
void ask_last_questions(const Row* operation, Answers* answers) {
    if (operation != nullptr && operation->ask) operation->ask(answers);
    answers->output_name = ask_output_name("output image:");
    std::printf("\n");
}

// A run from the dialogue: its title and notice, the input image asked for
// and read, planned for an operation that holds `matrices` matrices of its
// size at once (the image comes before the choice), then ask_rest(&answers)
// for the menu and the last questions, then run(answers, u, nx, ny, maxval),
// whose status it returns.
template <typename T, typename Answers, typename AskRest, typename Run>
int run_dialogue(const char* title, const char* const (&notice)[7], long matrices, AskRest ask_rest, Run run) try {
    begin_dialogue(title, notice);
    Answers answers;
    image_matrix<T> u = nullptr;
    long nx, ny, maxval;  // the reader's, or the run ends before they are read
    expect_matrices(matrices);
    answers.input_name = ask_input_image("input image:", &u, &nx, &ny, &maxval);
    ask_rest(&answers);
    return run(answers, u, nx, ny, maxval);
} catch (const std::bad_alloc&) {
    // A long answer copied into a message or a comment line; the storage
    // routines themselves never throw.
    fail_for_storage("the dialogue");
}

// A run from the command line, after its options: the names of its input
// and output and the output's descriptor into `answers`, progress on
// standard error where that is a terminal, the input read (from standard
// input for "-"), planned for an operation that holds `matrices` matrices
// of its size at once, then run(answers, u, nx, ny, maxval), whose status
// it returns.
template <typename T, typename Answers, typename Run>
int run_on_command_line_files(const command_line& given, Answers* answers, long matrices, Run run) {
    answers->output_name = output_path(given);
    answers->input_name = input_path(given);
    answers->output_descriptor = output_descriptor(given);
    if (isatty(STDERR_FILENO) == 1) show_progress_on(STDERR_FILENO);

    image_matrix<T> u = nullptr;
    long nx, ny, maxval;  // the reader's, or the run ends before they are read
    expect_matrices(matrices);
    read_input_image(answers->input_name, &u, &nx, &ny, &maxval, input_descriptor(given));
    return run(*answers, u, nx, ny, maxval);
}

// Writes u under `name` (to `descriptor` unless it is -1), or under the next
// name answered to `question` where that fails at a terminal; gives the
// name written.
template <typename T, typename Policy>
std::string write_output_image(const char* question, std::string name, const std::vector<std::string>& comments,
                               image_matrix<T> u, long nx, long ny, long maxval, int descriptor) {
    for (;;) {
        std::string why;
        if (descriptor >= 0 ? write_pgm_descriptor<T, Policy>(descriptor, name, comments, u, nx, ny, maxval, &why)
                            : write_pgm<T, Policy>(name, comments, u, nx, ny, maxval, &why))
            return name;
        refuse("cannot write output image \"" + escape_control_bytes(name) + "\": " + escape_control_bytes(why));
        name = ask_output_name(question);
        descriptor = -1;
    }
}

// The last two steps of every run: the image written, then, in the dialogue,
// the line that confirms it. On the command line success says nothing.
template <typename T, typename Policy>
void write_and_confirm(const char* question, const std::string& name, const std::vector<std::string>& comments,
                       image_matrix<T> u, long nx, long ny, long maxval, int descriptor) {
    const std::string written =
        write_output_image<T, Policy>(question, name, comments, u, nx, ny, maxval, descriptor);
    if (!on_command_line())
        std::printf("output image %s successfully written\n\n", escape_control_bytes(written).c_str());
}

}  // namespace grey
