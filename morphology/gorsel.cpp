// gorsel: grey-value morphology with a flat structuring element: the square
// of the dialogue, or any element of structuring_element.hpp on the command
// line.
// Two front ends fill the same answers: the dialogue asks for them, top to
// bottom as the user sees it (banner, input image, menu, answers), and the
// command line takes them from its words. Both then make one run: operator,
// statistics, output image, confirmation.
#include "morphology/gorsel.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "morphology/analyse.hpp"
#include "image/byte_policy.hpp"
#include "console/command_line.hpp"
#include "console/console.hpp"
#include "console/operation_table.hpp"
#include "outlets/escaped_bytes.hpp"
#include "console/format.hpp"
#include "morphology/gorsel_operations.hpp"
#include "outlets/lost_text.hpp"
#include "outlets/messages.hpp"
#include "console/program_files.hpp"
#include "outlets/progress.hpp"
#include "image/storage_plan.hpp"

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

void print_menu() {
    std::printf("%s\n", padded("goal:").c_str());
    for (long k = 0; k < menu_operations; ++k)
        std::printf("%s\n", padded(format("  (%ld) %s", k, gorsel_operations()[k].name)).c_str());
}

// The size comment line shows 2m+1, which must fit a long.
const char* problem_with_m(long m) {
    if (m < 0) return "must be 0 or more";
    if (m > (LONG_MAX - 1) / 2) return "is too large";
    return nullptr;
}

// The row of the operation chosen, or nullptr for a choice of none: that
// leaves the image as read.
const gorsel_operation* operation_of(long choice) { return row_of(gorsel_operations(), choice); }

// The operator, the statistics and the output image: everything after the
// last answer, the same for both front ends. u is released at the end.
int run_gorsel(gorsel_answers answers, image_matrix<float> u, long nx, long ny, long maxval) {
    answers.maxval = maxval;
    const gorsel_operation* operation = operation_of(answers.choice);
    // The statistics pass counts as one more unit after the filters.
    if (operation != nullptr) {
        progress_start(operation->name, operation->filters + 1);
        operation->apply(nx, ny, answers, u);
    }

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
    if (operation != nullptr) comments.push_back(format("# %s\n", operation->name));
    comments.push_back("# initial image:   " + escape_control_bytes(answers.input_name) + "\n");
    // The element's name and its bounding box, W * H; an operation that
    // takes no element records none.
    if (operation == nullptr || (operation->takes & option_bit(element_option)) != 0) {
        comments.push_back("# struct. element: " + element_description(answers.element) + "\n");
        comments.push_back(format("# size:            %1ld * %1ld\n", 2 * element_reach_x(answers.element) + 1,
                                  2 * element_reach_y(answers.element) + 1));
    }
    if (operation != nullptr && operation->record != nullptr) operation->record(answers, &comments);
    write_and_confirm<float, clamping_conversion>("output image:", answers.output_name, comments, u, nx, ny, maxval,
                                                  answers.output_descriptor);

    disalloc_image_matrix(u, nx, ny);
    return 0;
}

// The operations' words on the command line, in table order.
std::vector<std::string> command_words() { return words_of(gorsel_operations()); }

// The words of the operations that take the option, for its refusals.
std::vector<std::string> owners_of(gorsel_option option) {
    std::vector<std::string> words;
    for (const gorsel_operation& operation : gorsel_operations())
        if ((operation.takes & option_bit(option)) != 0) words.emplace_back(operation.word);
    return words;
}

const option_definition options[] = {
    {'m', "mask", true, "M"},
    {'f', "factor", true, "FACTOR"},
    {'s', "statistics", false, nullptr},
    {'e', "element", true, "ELEMENT"},
    {'c', "connectivity", true, "C"},
    {'H', "height", true, "H"},
};

const char* problem_with_connectivity(long c) { return c == 4 || c == 8 ? nullptr : "must be 4 or 8"; }

const char* problem_with_height(float h) {
    if (!std::isfinite(h)) return "must be a finite number";
    if (h < 0) return "must be 0 or more";
    return nullptr;
}

// The value of an option of the operation's own, after its checks.
const char* own_value(const command_line& given, const gorsel_operation& operation, gorsel_option option) {
    return value_for_operation(given, options, option, (operation.takes & option_bit(option)) != 0,
                               (operation.needs & option_bit(option)) != 0, owners_of(option));
}

std::string usage() {
    std::string text =
        "usage: gorsel\n"
        "       gorsel OPERATION [-m M | -e ELEMENT] [-f FACTOR] [-c C] [-H H] [-s]\n"
        "              [INPUT [OUTPUT]]\n"
        "\n"
        "Grey-value morphology of a grey PGM image with a flat structuring element,\n"
        "by default the square of 3 x 3 pixels. Without arguments gorsel asks for\n"
        "everything in a dialogue, with a square of (2m+1) x (2m+1) pixels.\n" +
        std::string(files_help) +
        "Values below 0 are written as 0, above M as M, every other value with its\n"
        "fractional part dropped.\n"
        "\n"
        "operations:\n";
    for (const std::string& word : command_words()) text += "  " + word + "\n";
    text +=
        "\n"
        "The last seven reconstruct: they repeat one step, the dilation (erosion) by\n"
        "the 3 x 3 square (-c 8) or the cross (-c 4) clipped to the image, then the\n"
        "minimum (maximum) with the image, until nothing changes, in linear time.\n"
        "  opening-by-reconstruction  erode by the element, reconstruct by dilation\n"
        "  closing-by-reconstruction  dilate by the element, reconstruct by erosion\n"
        "  fill-holes       raise every dark region that does not reach the border to\n"
        "                   the lowest rim around it\n"
        "  h-maxima -H H    reconstruct the image minus H by dilation: maxima lower\n"
        "                   than H above their surroundings are flattened\n"
        "  h-minima -H H    reconstruct the image plus H by erosion\n"
        "  regional-maxima  maxval on every plateau with no higher neighbour, the\n"
        "                   border allowed, 0 elsewhere (regional-minima: no lower)\n"
        "For example, cells brighter than their surroundings by 20 or more:\n"
        "  gorsel h-maxima -H 20 cells.pgm | gorsel regional-maxima > marks.pgm\n"
        "and the holes of a scan filled:  gorsel fill-holes scan.pgm filled.pgm\n"
        "\n"
        "options:\n"
        "  -m, --mask M         the half-size m of the square, 0 or more (default 1):\n"
        "                       the same as -e square:M\n"
        "  -e, --element ELEMENT  the structuring element (default square:1):\n"
        "      square:M         the (2M+1) x (2M+1) square        e.g. -e square:2\n"
        "      rectangle:WxH    W columns by H rows, both odd     e.g. -e rectangle:9x1\n"
        "      disk:R           the pixels x^2 + y^2 <= R^2       e.g. -e disk:5\n"
        "      diamond:R        the pixels |x| + |y| <= R         e.g. -e diamond:3\n"
        "      line:L,A         L pixels (L odd) through the centre at A degrees\n"
        "                       counterclockwise from the x axis, y downward:\n"
        "                       (t, -round(t tan A)) where |cos A| >= |sin A|,\n"
        "                       else (round(t cot A), -t), for t = -(L-1)/2 ...\n"
        "                       (L-1)/2, halves rounded away from zero\n"
        "                                                         e.g. -e line:15,30\n"
        "                       Every element is clipped to the image: pixels\n"
        "                       outside it take no part.\n"
        "  -f, --factor FACTOR  the enhancement factor of contrast-enhancement (needed there)\n"
        "  -c, --connectivity C the step of the last seven: 8, the 3 x 3 square\n"
        "                       (default), or 4, the cross\n"
        "  -H, --height H       the contrast H of h-maxima and h-minima, 0 or more,\n"
        "                       in the image's units (needed there)\n"
        "  -s, --statistics     the minimum, maximum, mean and variance to standard error\n"
        "  -h, --help           this text\n"
        "  --version            the program's name and version\n"
        "  --                   the end of the options\n"
        "\n"
        "Exit status: 0 done, 1 storage ran out, 2 any other failure (one line on\n"
        "standard error). See gorsel(1).\n";
    return text;
}

}  // namespace

int gorsel_dialogue() {
    // The image is read before the operation is chosen: planned for the
    // operation that holds the most.
    long most_held = 1;
    for (long k = 0; k < menu_operations; ++k) most_held = std::max(most_held, gorsel_operations()[k].matrices);
    return run_dialogue<float, gorsel_answers>(
        "MORPHOLOGY WITH SQUARE-SHAPED STRUCTURING ELEMENT", notice, most_held,
        [](gorsel_answers* answers) {
            print_menu();
            answers->choice = ask_choice("your choice:", menu_operations);
            // A number off the menu, taken from a pipe, runs no operation,
            // even where the command line has a row of that number.
            if (answers->choice >= menu_operations) answers->choice = -1;
            answers->element = square_element(ask_long("size m of (2m+1) * (2m+1) mask:", problem_with_m));
            ask_last_questions(operation_of(answers->choice), answers);
        },
        run_gorsel);
}

int gorsel_command_line(int argc, char** argv) try {
    const command_line given = parse_command_line(argc, argv, {"gorsel", usage(), options, std::size(options)});
    gorsel_answers answers;
    answers.choice = operation_number(given, command_words());
    const gorsel_operation& operation = gorsel_operations()[answers.choice];
    if (const char* m = own_value(given, operation, mask_option))
        answers.element = square_element(whole_long(options[mask_option], m, problem_with_m));
    if (const char* element = own_value(given, operation, element_option)) {
        if (given.values[mask_option] != nullptr) fail("-m and -e both give the element; give one of them");
        if (const char* problem = parse_element(element, &answers.element))
            fail("the element \"" + escape_control_bytes(element) + "\" " + problem + "; gorsel --help lists them");
    }
    if (const char* factor = own_value(given, operation, factor_option))
        answers.amount = whole_float(options[factor_option], factor);
    if (const char* c = own_value(given, operation, connectivity_option))
        answers.connectivity = whole_long(options[connectivity_option], c, problem_with_connectivity);
    if (const char* h = own_value(given, operation, height_option))
        answers.height = whole_float(options[height_option], h, problem_with_height);
    answers.statistics_to = given.values[statistics_option] != nullptr ? stderr : nullptr;
    return run_on_command_line_files<float>(given, &answers, matrices_held(operation, answers), run_gorsel);
} catch (const std::bad_alloc&) {
    fail_for_storage("the command line");
}
