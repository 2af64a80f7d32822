// gorsel: grey-value morphology with a square structuring element.
// Two front ends fill the same answers: the dialogue asks for them, top to
// bottom as the user sees it (banner, input image, menu, answers), and the
// command line takes them from its words. Both then make one run: operator,
// statistics, output image, confirmation.
#include "gorsel.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "analyse.hpp"
#include "byte_policy.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "escaped_bytes.hpp"
#include "format.hpp"
#include "lost_text.hpp"
#include "operators.hpp"
#include "program_files.hpp"
#include "progress.hpp"
#include "storage_plan.hpp"

using namespace grey;

namespace {

const char* const notice[] = {
    "    Grey-value morphology with a flat square structuring element of",
    "    (2m+1) * (2m+1) pixels, for 8-bit binary PGM images (P5).",
    "    Each run treats one image with one operation.",
    "    The result is written as a new PGM file whose comment lines",
    "    record the operation, the input image and the mask size.",
    "    Values below 0 are written as 0, values above 255 as 255, and",
    "    every other value with its fractional part dropped.",
};

// The operations in menu order: choice k names operation_names[k] in its
// menu line and in the first comment line of the output file, and, with
// hyphens for blanks, on the command line.
const char* const operation_names[] = {
    "dilation",      "erosion",       "closing",          "opening",
    "white top hat", "black top hat", "selfdual top hat", "contrast enhancement",
};
constexpr long operations = sizeof operation_names / sizeof operation_names[0];
// The one operation that asks for a factor and records it.
constexpr long enhancement_choice = 7;
// How many erosions and dilations each operation is made of: the units of
// its progress.
constexpr long elementary_filters[operations] = {1, 1, 2, 2, 2, 2, 4, 4};
// How many matrices of the image's size each operation holds at once, the
// image among them (compositions.cpp): what the storage is planned for.
constexpr long matrices_held[operations] = {1, 1, 1, 1, 2, 2, 3, 4};
constexpr long most_matrices_held = 4;

// What one run needs to know, from either front end.
struct gorsel_answers {
    std::string input_name;  // as given; recorded in a comment line
    long choice = -1;
    long m = 1;
    float amount = 0;
    std::string output_name;
    int input_descriptor = -1, output_descriptor = -1;  // standard input and output, for the command line's "-"
    std::FILE* statistics_to = stdout;  // where the four statistics lines go, or nullptr
};

void print_menu() {
    std::printf("%s\n", padded("goal:").c_str());
    for (long k = 0; k < operations; ++k)
        std::printf("%s\n", padded(format("  (%ld) %s", k, operation_names[k])).c_str());
}

void run_operator(long choice, long nx, long ny, long m, float amount, image_matrix<float> u) {
    switch (choice) {
        case 0: dilation(nx, ny, m, u); break;
        case 1: erosion(nx, ny, m, u); break;
        case 2: closing(nx, ny, m, u); break;
        case 3: opening(nx, ny, m, u); break;
        case 4: white_top_hat(nx, ny, m, u); break;
        case 5: black_top_hat(nx, ny, m, u); break;
        case 6: selfdual_top_hat(nx, ny, m, u); break;
        case enhancement_choice: contrast_enhancement(nx, ny, m, amount, u); break;
        default: break;  // any other choice leaves the image as read
    }
}

// The size comment line shows 2m+1, which must fit a long.
const char* problem_with_m(long m) {
    if (m < 0) return "must be 0 or more";
    if (m > (LONG_MAX - 1) / 2) return "is too large";
    return nullptr;
}

bool on_menu(long choice) { return choice >= 0 && choice < operations; }

// The operator, the statistics and the output image: everything after the
// last answer, the same for both front ends. u is released at the end.
int run_gorsel(const gorsel_answers& answers, image_matrix<float> u, long nx, long ny, long maxval) {
    const long choice = answers.choice;
    const bool enhancing = choice == enhancement_choice;
    // The statistics pass counts as one more unit after the filters.
    if (on_menu(choice)) progress_start(operation_names[choice], elementary_filters[choice] + 1);
    run_operator(choice, nx, ny, answers.m, answers.amount, u);

    float min = 0, max = 0, mean = 0, variance = 0;
    analyse(u, nx, ny, &min, &max, &mean, &variance);
    progress_advance();
    progress_finish();
    if (std::FILE* to = answers.statistics_to) {
        std::fprintf(to, "minimum:       %8.2f \n", static_cast<double>(min));
        std::fprintf(to, "maximum:       %8.2f \n", static_cast<double>(max));
        std::fprintf(to, "mean:          %8.2f \n", static_cast<double>(mean));
        std::fprintf(to, "variance:      %8.2f \n\n", static_cast<double>(variance));
        flush_text(to);
    }

    std::vector<std::string> comments;
    if (on_menu(choice)) comments.push_back(format("# %s\n", operation_names[choice]));
    comments.push_back("# initial image:   " + escape_control_bytes(answers.input_name) + "\n");
    comments.emplace_back("# struct. element: square\n");
    comments.push_back(format("# size:            %1ld * %1ld\n", 2 * answers.m + 1, 2 * answers.m + 1));
    if (enhancing) comments.push_back(format("# enhancement:     %4.2f\n", static_cast<double>(answers.amount)));
    write_and_confirm<float, clamping_conversion>("output image:", answers.output_name, comments, u, nx, ny, maxval,
                                                  answers.output_descriptor);

    disalloc_matrix(u, nx + 2, ny + 2);
    return 0;
}

// The operations' words on the command line: their names with hyphens for blanks.
std::vector<std::string> command_words() {
    std::vector<std::string> words(std::begin(operation_names), std::end(operation_names));
    for (std::string& word : words)
        for (char& c : word)
            if (c == ' ') c = '-';
    return words;
}

const option_spec options[] = {
    {'m', "mask", true, "M"},
    {'f', "factor", true, "FACTOR"},
    {'s', "statistics", false, nullptr},
};
enum { mask_option, factor_option, statistics_option };

std::string usage() {
    std::string text =
        "usage: gorsel\n"
        "       gorsel OPERATION [-m M] [-f FACTOR] [-s] [INPUT [OUTPUT]]\n"
        "\n"
        "Grey-value morphology of a grey PGM image with a flat square of (2m+1) x\n"
        "(2m+1) pixels. Without arguments gorsel asks for everything in a dialogue.\n"
        "With them it reads INPUT, writes the result to OUTPUT with the dialogue's\n"
        "comment lines and says nothing on success; INPUT and OUTPUT default to -,\n"
        "standard input and standard output.\n"
        "\n"
        "INPUT is binary PGM (P5), plain PGM (P2) or grey PAM (P7) of any maximum\n"
        "value M from 1 to 65535, its samples taken as they are. OUTPUT is binary\n"
        "PGM of the same maximum: one byte a sample up to 255, two above it. Values\n"
        "below 0 are written as 0, above M as M, every other value with its\n"
        "fractional part dropped.\n"
        "\n"
        "operations:\n";
    for (const std::string& word : command_words()) text += "  " + word + "\n";
    text +=
        "\n"
        "options:\n"
        "  -m, --mask M         the half-size m of the square, 0 or more (default 1)\n"
        "  -f, --factor FACTOR  the enhancement factor of contrast-enhancement (needed there)\n"
        "  -s, --statistics     the minimum, maximum, mean and variance to standard error\n"
        "  --help               this text\n"
        "  --version            the program's name and version\n"
        "  --                   the end of the options\n"
        "\n"
        "Exit status: 0 done, 1 storage ran out, 2 any other failure (one line on\n"
        "standard error). See gorsel(1).\n";
    return text;
}

}  // namespace

int gorsel_dialogue() try {
    if (isatty(STDOUT_FILENO) == 1) show_progress_on(STDOUT_FILENO);
    print_banner("MORPHOLOGY WITH SQUARE-SHAPED STRUCTURING ELEMENT", notice);

    gorsel_answers answers;
    image_matrix<float> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    // The image is read before the operation is chosen: planned for the
    // operation that holds the most.
    expect_matrices(most_matrices_held);
    answers.input_name = ask_input_image("input image:", &u, &nx, &ny, &maxval);

    print_menu();
    answers.choice = ask_choice("your choice:", operations);
    answers.m = ask_long("size m of (2m+1) * (2m+1) mask:", problem_with_m);
    if (answers.choice == enhancement_choice) answers.amount = ask_float("enhancement factor (>0)");
    answers.output_name = ask_output_name("output image:");
    std::printf("\n");

    return run_gorsel(answers, u, nx, ny, maxval);
} catch (const std::bad_alloc&) {
    // A long answer copied into a message or a comment line; the storage
    // routines themselves never throw.
    fail_for_storage("the dialogue");
}

int gorsel_command_line(int argc, char** argv) try {
    const command_line given = parse_command_line(argc, argv, {"gorsel", usage(), options, std::size(options)});
    gorsel_answers answers;
    answers.choice = operation_number(given, command_words());
    if (const char* m = given.values[mask_option]) answers.m = whole_long(options[mask_option], m, problem_with_m);
    if (const char* factor = owned_value(given, options, factor_option, "contrast-enhancement"))
        answers.amount = whole_float(options[factor_option], factor);
    answers.statistics_to = given.values[statistics_option] != nullptr ? stderr : nullptr;
    answers.output_name = output_path(given);
    answers.input_name = input_path(given);
    answers.input_descriptor = input_descriptor(given);
    answers.output_descriptor = output_descriptor(given);
    if (isatty(STDERR_FILENO) == 1) show_progress_on(STDERR_FILENO);

    image_matrix<float> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    expect_matrices(on_menu(answers.choice) ? matrices_held[answers.choice] : 1);
    read_input_image(answers.input_name, &u, &nx, &ny, &maxval, answers.input_descriptor);
    return run_gorsel(answers, u, nx, ny, maxval);
} catch (const std::bad_alloc&) {
    fail_for_storage("the command line");
}
