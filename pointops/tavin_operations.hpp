// tavin's transformations, one row each: its name, its command-line word,
// what it asks and records, and how it fills the table. Adding a
// transformation is adding a row here (and to the manual page, the tests'
// tables and the fuzz seeds); both front ends take everything else from
// the row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pointops/grey_tables.hpp"
#include "image/image_matrix.hpp"

namespace grey {

// What one run needs to know, from either front end.
struct tavin_answers {
    std::string input_name;  // as given; recorded in a comment line
    long choice = -1;        // the row of the transformation, or any other number for none
    double a = 0, b = 0, gamma = 0;
    std::string output_name;
    int output_descriptor = -1;  // standard output, for the command line's "-"
};

// The command line's options, in the order of tavin's option table; each
// is a number that one transformation needs and no other takes.
enum tavin_option : unsigned { smallest_option, largest_option, gamma_option };
constexpr unsigned option_bit(tavin_option option) { return 1u << option; }

struct tavin_operation {
    const char* name;  // its menu line and its comment line
    const char* word;  // on the command line
    unsigned needs;    // the options it cannot run without; the others are refused
    // The dialogue's questions after the menu, or nullptr.
    void (*ask)(tavin_answers* answers);
    // Its comment lines after its name, or nullptr.
    void (*record)(const tavin_answers& answers, std::vector<std::string>* comments);
    // table[k] = the new value of grey value k, for k = 0 ... maxval, from
    // the samples of the image as read.
    void (*fill)(image_matrix<std::uint16_t> u, long nx, long ny, long maxval, const tavin_answers& answers,
                 grey_table table);
};

// Every transformation, in menu order: choice k names row k, and the
// command line knows each by its word.
std::span<const tavin_operation> tavin_operations();

// Where the command line puts the value of an option.
double* answer_of(tavin_answers* answers, tavin_option option);

}  // namespace grey
