// gorsel: grey-value morphology with a square structuring element.
// One run, top to bottom as the user sees it: banner, input image, menu,
// answers, operator, statistics, output image, confirmation.
#include "gorsel.hpp"

#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "analyse.hpp"
#include "byte_policy.hpp"
#include "console.hpp"
#include "escaped_bytes.hpp"
#include "format.hpp"
#include "operators.hpp"
#include "program_files.hpp"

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
// menu line and in the first comment line of the output file.
const char* const operation_names[] = {
    "dilation",      "erosion",       "closing",          "opening",
    "white top hat", "black top hat", "selfdual top hat", "contrast enhancement",
};
constexpr long operations = sizeof operation_names / sizeof operation_names[0];
// The one operation that asks for a factor and records it.
constexpr long enhancement_choice = 7;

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

}  // namespace

int run_gorsel() try {
    print_banner("MORPHOLOGY WITH SQUARE-SHAPED STRUCTURING ELEMENT", notice);

    image_matrix<float> u = nullptr;
    long nx = 0, ny = 0;
    std::string input_name = ask_input_image("input image:", &u, &nx, &ny);

    print_menu();
    long choice = ask_long("your choice:");
    long m = ask_long("size m of (2m+1) * (2m+1) mask:", problem_with_m);
    const bool enhancing = choice == enhancement_choice;
    float amount = 0;
    if (enhancing) amount = ask_float("enhancement factor (>0)");
    std::string output_name = ask_output_name("output image:");
    std::printf("\n");

    run_operator(choice, nx, ny, m, amount, u);

    float min = 0, max = 0, mean = 0, variance = 0;
    analyse(u, nx, ny, &min, &max, &mean, &variance);
    std::printf("minimum:       %8.2f \n", static_cast<double>(min));
    std::printf("maximum:       %8.2f \n", static_cast<double>(max));
    std::printf("mean:          %8.2f \n", static_cast<double>(mean));
    std::printf("variance:      %8.2f \n\n", static_cast<double>(variance));
    std::fflush(stdout);

    std::vector<std::string> comments;
    if (choice >= 0 && choice < operations) comments.push_back(format("# %s\n", operation_names[choice]));
    comments.push_back("# initial image:   " + escape_control_bytes(input_name) + "\n");
    comments.emplace_back("# struct. element: square\n");
    comments.push_back(format("# size:            %1ld * %1ld\n", 2 * m + 1, 2 * m + 1));
    if (enhancing) comments.push_back(format("# enhancement:     %4.2f\n", static_cast<double>(amount)));
    output_name = write_output_image<float, clamping_conversion>("output image:", output_name, comments, u, nx, ny);

    std::printf("output image %s successfully written\n\n", output_name.c_str());
    disalloc_matrix(u, nx + 2, ny + 2);
    return 0;
} catch (const std::bad_alloc&) {
    // A long answer copied into a message or a comment line; the storage
    // routines themselves never throw.
    fail_for_storage("the dialogue");
}
