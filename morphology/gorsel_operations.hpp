// gorsel's operations, one row each: its name, its command-line word, what
// it asks and records beyond the common answers, and how it runs. Adding an
// operation is adding a row here (and to the manual page, the tests' tables
// of operations and the fuzz seeds); both front ends take everything else
// from the row.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "image/image_matrix.hpp"
#include "morphology/structuring_element.hpp"

namespace grey {

// What one run needs to know, from either front end.
struct gorsel_answers {
    std::string input_name;  // as given; recorded in a comment line
    long choice = -1;        // the row of the operation, or any other number for none
    // The square of -m and of the dialogue's mask size, or the element of -e.
    structuring_element element = square_element(1);
    float amount = 0;
    long connectivity = 8;  // of the reconstruction's elementary step: 4 or 8
    float height = 0;       // H of h-maxima and h-minima, 0 or more
    long maxval = 0;        // the input's maximum value, once it is read
    std::string output_name;
    int output_descriptor = -1;  // standard output, for the command line's "-"
    std::FILE* statistics_to = stdout;  // where the four statistics lines go, or nullptr
};

// The command line's options, in the order of gorsel's option table; an
// operation's `takes` and `needs` are sets of their bits.
enum gorsel_option : unsigned {
    mask_option, factor_option, statistics_option, element_option, connectivity_option, height_option
};
constexpr unsigned option_bit(gorsel_option option) { return 1u << option; }

struct gorsel_operation {
    const char* name;  // its menu line and the output's first comment line
    const char* word;  // on the command line
    long filters;      // the erosions and dilations it is made of: the units of its progress
    // The matrices of the image's size it holds at once with the square, the
    // image among them: what the storage of a run is planned for.
    long matrices;
    unsigned takes;    // the options of its own it accepts; the others are refused (-s suits every one)
    unsigned needs;    // those among them it cannot run without
    // The dialogue's questions after the mask size, or nullptr.
    void (*ask)(gorsel_answers* answers);
    // Its comment lines after the size line, or nullptr.
    void (*record)(const gorsel_answers& answers, std::vector<std::string>* comments);
    // u = its result on u.
    void (*apply)(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u);
};

// Every operation: the dialogue's menu shows the first menu_operations of
// them, choice k naming row k; the command line knows each by its word, and
// it alone knows the rows after them.
std::span<const gorsel_operation> gorsel_operations();
constexpr long menu_operations = 8;

// The matrices of the image's size a run of the operation holds at once
// with this element: another element than the square takes a scratch
// matrix of its own, and a line also a sheared copy of up to twice the
// image.
long matrices_held(const gorsel_operation& operation, const gorsel_answers& answers);

}  // namespace grey
