/*
 * Ties each point transformation to its questions, comment lines and table builder, so that both
 * front ends can run it from its row alone. The dialogue fills the caller's tavin_answers through
 * ask, the command line through answer_of. run_tavin then calls fill before the look-up and record
 * after it.
 */
#include "pointops/tavin_operations.hpp"

#include "console/console.hpp"
#include "console/format.hpp"

namespace grey {

namespace {

void ask_bounds(tavin_answers* answers) {
    answers->a = ask_double("smallest grey value:");
    answers->b = ask_double("largest  grey value:");
}

void record_bounds(const tavin_answers& answers, std::vector<std::string>* comments) {
    comments->push_back(format("# a: %6.2f\n", answers.a));
    comments->push_back(format("# b: %6.2f\n", answers.b));
}

void fill_rescaled(image_matrix<std::uint16_t> u, long nx, long ny, long maxval, const tavin_answers& answers,
                   grey_table table) {
    rescale(u, nx, ny, maxval, answers.a, answers.b, table);
}

void ask_gamma(tavin_answers* answers) { answers->gamma = ask_double("gamma correction factor:"); }

void record_gamma(const tavin_answers& answers, std::vector<std::string>* comments) {
    // Rounded for the comment line only: a gamma of 0.456 is recorded as 0.46, while fill_gamma
    // computes with 0.456.
    comments->push_back(format("# gamma: %4.2f\n", answers.gamma));
}

// The pixels go unread, since these entries depend on gamma and maxval alone.
void fill_gamma(image_matrix<std::uint16_t>, long, long, long maxval, const tavin_answers& answers, grey_table table) {
    gamma_correct(answers.gamma, maxval, table);
}

void fill_equalized(image_matrix<std::uint16_t> u, long nx, long ny, long maxval, const tavin_answers&, grey_table table) {
    hist_equal(u, nx, ny, maxval, table);
}

// Bits 1 | 2 = 3: rescaling needs both values.
constexpr unsigned bounds = option_bit(smallest_option) | option_bit(largest_option);

const tavin_operation operations[] = {
    {"affine rescaling", "rescale", bounds, ask_bounds, record_bounds, fill_rescaled},
    {"gamma correction", "gamma", option_bit(gamma_option), ask_gamma, record_gamma, fill_gamma},
    {"histogram equalization", "equalize", 0, nullptr, nullptr, fill_equalized},
};

}  // namespace

std::span<const tavin_operation> tavin_operations() { return operations; }

// The pointer leads into the caller's answers and is valid only while they live.
double* answer_of(tavin_answers* answers, tavin_option option) {
    switch (option) {
        case smallest_option: return &answers->a;
        case largest_option: return &answers->b;
        case gamma_option: return &answers->gamma;
    }
    return nullptr;
}

}  // namespace grey
