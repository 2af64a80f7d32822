// tavin: point transformations of a grey-value image through a table of one
// output value for each grey value 0 ... maxval. Two front ends fill the
// same answers: the dialogue asks for them, top to bottom as the user sees
// it (banner, input image, menu, answers), and the command line takes them
// from its words. Both then make one run: table, look-up, output image,
// confirmation.
#include "pointops/tavin.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "console/command_line.hpp"
#include "console/console.hpp"
#include "console/operation_table.hpp"
#include "outlets/escaped_bytes.hpp"
#include "console/format.hpp"
#include "console/program_files.hpp"
#include "outlets/progress.hpp"
#include "image/storage_plan.hpp"
#include "pointops/tavin_operations.hpp"

using namespace grey;

namespace {

const char* const notice[] = {
    "    Point transformations of 8-bit binary PGM images (P5): affine",
    "    rescaling, gamma correction and histogram equalization, each",
    "    computed once per grey value into a table of 256 entries.",
    "    Each run treats one image with one transformation; the result",
    "    is written as a new PGM file whose comment lines record it.",
    "    Values are written with their fractional part dropped and taken",
    "    modulo 256, without clamping: 256 is written as 0, -1 as 255.",
};

void print_menu() {
    std::printf("available point transformations:\n");
    const std::span<const tavin_operation> rows = tavin_operations();
    for (long k = 0; k < static_cast<long>(rows.size()); ++k) std::printf("(%ld) %s\n", k, rows[k].name);
}

// The row of the transformation chosen, or nullptr for a choice of none.
const tavin_operation* operation_of(long choice) { return row_of(tavin_operations(), choice); }

// The table, the look-up and the output image: everything after the last
// answer, the same for both front ends, with one table entry for each grey
// value 0 ... maxval. The image is held as its samples: each entry is
// turned once into the sample the writer's wrapping conversion makes of it,
// and every pixel takes the sample of its entry, so the bytes are those of
// grey values looked up and written one by one (tavin_samples_test), in a
// quarter of the memory. u is released at the end.
int run_tavin(const tavin_answers& answers, image_matrix<std::uint16_t> u, long nx, long ny, long maxval) {
    const tavin_operation* operation = operation_of(answers.choice);
    grey_table table = nullptr;
    alloc_vector(&table, maxval + 1);
    std::uint16_t* samples = nullptr;
    alloc_vector(&samples, maxval + 1);
    // Two units: the table (a pass over the image for two of them), the look-up.
    // No transformation leaves every grey value as read: the identity, so
    // that the look-up never meets an unset entry.
    if (operation != nullptr) {
        progress_start(operation->name, 2);
        operation->fill(u, nx, ny, maxval, answers, table);
    } else {
        for (long k = 0; k <= maxval; ++k) table[k] = static_cast<double>(k);
    }
    progress_advance();
    table_samples(table, maxval, samples);
    apply_table(u, nx, ny, maxval, samples);
    progress_advance();
    progress_finish();

    std::vector<std::string> comments;
    comments.push_back("# input image:  " + escape_control_bytes(answers.input_name) + "\n");
    if (operation != nullptr) {
        comments.push_back(format("# %s\n", operation->name));
        if (operation->record != nullptr) operation->record(answers, &comments);
    }
    write_and_confirm<std::uint16_t, identity_conversion>("output image:", answers.output_name, comments, u, nx, ny,
                                                          maxval, answers.output_descriptor);

    disalloc_vector(samples, maxval + 1);
    disalloc_vector(table, maxval + 1);
    disalloc_image_matrix(u, nx, ny);
    return 0;
}

const option_definition options[] = {
    {'a', nullptr, true, "A"},
    {'b', nullptr, true, "B"},
    {'g', nullptr, true, "GAMMA"},
};

const std::string usage =
    "usage: tavin\n"
    "       tavin rescale -a A -b B [INPUT [OUTPUT]]\n"
    "       tavin gamma -g GAMMA [INPUT [OUTPUT]]\n"
    "       tavin equalize [INPUT [OUTPUT]]\n"
    "\n"
    "Point transformations of a grey PGM image through a table of one value for\n"
    "each grey value. Without arguments tavin asks for everything in a dialogue.\n" +
    std::string(files_help) +
    "\n"
    "operations:\n"
    "  rescale   affine rescaling: the smallest grey value goes to A, the largest to B\n"
    "  gamma     gamma correction with the factor GAMMA\n"
    "  equalize  histogram equalization\n"
    "\n"
    "options:\n"
    "  -a A, -b B  the values of the smallest and the largest grey value (rescale)\n"
    "  -g GAMMA    the gamma correction factor (gamma)\n"
    "  -h, --help  this text\n"
    "  --version   the program's name and version\n"
    "  --          the end of the options\n"
    "\n"
    "Values are written with their fractional part dropped and taken modulo\n"
    "M + 1 (256 for an 8-bit image), without clamping.\n"
    "Exit status: 0 done, 1 storage ran out, 2 any other failure (one line on\n"
    "standard error). See tavin(1).\n";

// The operations' words on the command line, in table order.
std::vector<std::string> command_words() { return words_of(tavin_operations()); }

// Each option's value into its answer, for the operation that needs it; the
// others are refused.
void take_options(const command_line& given, const tavin_operation& operation, tavin_answers* answers) {
    for (tavin_option option : {smallest_option, largest_option, gamma_option}) {
        std::vector<std::string> owners;
        for (const tavin_operation& row : tavin_operations())
            if ((row.needs & option_bit(option)) != 0) owners.emplace_back(row.word);
        const bool needed = (operation.needs & option_bit(option)) != 0;
        if (const char* value = value_for_operation(given, options, option, needed, needed, owners))
            *answer_of(answers, option) = whole_double(options[option], value);
    }
}

}  // namespace

int tavin_dialogue() {
    return run_dialogue<std::uint16_t, tavin_answers>("POINT TRANSFORMATIONS", notice, 1,  // the image alone
                                               [](tavin_answers* answers) {
                                                   print_menu();
                                                   answers->choice = ask_choice(
                                                       "your choice:", static_cast<long>(tavin_operations().size()));
                                                   ask_last_questions(operation_of(answers->choice), answers);
                                               },
                                               run_tavin);
}

int tavin_command_line(int argc, char** argv) try {
    const command_line given = parse_command_line(argc, argv, {"tavin", usage, options, std::size(options)});
    tavin_answers answers;
    answers.choice = operation_number(given, command_words());
    take_options(given, tavin_operations()[answers.choice], &answers);
    return run_on_command_line_files<std::uint16_t>(given, &answers, 1, run_tavin);  // the image alone
} catch (const std::bad_alloc&) {
    fail_for_storage("the command line");
}
