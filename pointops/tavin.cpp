// tavin: point transformations of a grey-value image through a table of 256
// output values. One run, top to bottom as the user sees it: banner, input
// image, menu, answers, table, look-up, output image, confirmation.
#include "tavin.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "byte_policy.hpp"
#include "console.hpp"
#include "escaped_bytes.hpp"
#include "format.hpp"
#include "grey_tables.hpp"
#include "program_files.hpp"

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

// The transformations in menu order: choice k names transformation_names[k]
// in its menu line and in its comment line of the output file.
enum : long { affine_rescaling, gamma_correction, histogram_equalization };
const char* const transformation_names[] = {"affine rescaling", "gamma correction", "histogram equalization"};
constexpr long transformations = sizeof transformation_names / sizeof transformation_names[0];

void print_menu() {
    std::printf("available point transformations:\n");
    for (long k = 0; k < transformations; ++k) std::printf("(%ld) %s\n", k, transformation_names[k]);
}

// Any other choice leaves every grey value as read: the identity, so that the
// look-up never meets an unset entry.
void fill_table(long choice, image_matrix<double> u, long nx, long ny, double a, double b, double gamma,
                grey_table table) {
    switch (choice) {
        case affine_rescaling: rescale(u, nx, ny, a, b, table); break;
        case gamma_correction: gamma_correct(gamma, table); break;
        case histogram_equalization: hist_equal(u, nx, ny, table); break;
        default:
            for (int k = 0; k < 256; ++k) table[k] = k;
            break;
    }
}

}  // namespace

int run_tavin() try {
    print_banner("POINT TRANSFORMATIONS", notice);

    image_matrix<double> u = nullptr;
    long nx = 0, ny = 0;
    std::string input_name = ask_input_image("input image:", &u, &nx, &ny);

    print_menu();
    long choice = ask_long("your choice:");
    double a = 0, b = 0, gamma = 0;
    if (choice == affine_rescaling) {
        a = ask_double("smallest grey value:");
        b = ask_double("largest  grey value:");
    }
    if (choice == gamma_correction) gamma = ask_double("gamma correction factor:");
    std::string output_name = ask_output_name("output image:");
    std::printf("\n");

    grey_table table = nullptr;
    alloc_vector(&table, 256);
    fill_table(choice, u, nx, ny, a, b, gamma, table);
    apply_table(u, nx, ny, table);

    std::vector<std::string> comments;
    comments.push_back("# input image:  " + escape_control_bytes(input_name) + "\n");
    if (choice >= 0 && choice < transformations) comments.push_back(format("# %s\n", transformation_names[choice]));
    if (choice == affine_rescaling) {
        comments.push_back(format("# a: %6.2f\n", a));
        comments.push_back(format("# b: %6.2f\n", b));
    }
    if (choice == gamma_correction) comments.push_back(format("# gamma: %4.2f\n", gamma));
    output_name = write_output_image<double, wrapping_conversion>("output image:", output_name, comments, u, nx, ny);

    std::printf("output image %s successfully written\n\n", output_name.c_str());
    disalloc_vector(table, 256);
    disalloc_matrix(u, nx + 2, ny + 2);
    return 0;
} catch (const std::bad_alloc&) {
    // A long answer copied into a message or a comment line; the storage
    // routines themselves never throw.
    fail_for_storage("the dialogue");
}
