/*
 * Holds the table that turns a chosen operation into work: each row joins its names, its costs,
 * the options it takes and the functions that record its settings and apply it to the image. Both
 * front ends look a row up by its index, and gorsel's run then calls the row's function with the
 * answers gathered. Small adapters give filters with different parameter lists the one signature
 * the table stores, each picking from the answers what its filter needs. The matrix count, raised
 * for some elements, serves to plan storage before the image is read.
 */
#include "morphology/gorsel_operations.hpp"

#include <charconv>

#include "console/console.hpp"
#include "console/format.hpp"
#include "morphology/operators.hpp"
#include "morphology/reconstruction.hpp"

namespace grey {

namespace {

// Every operation takes its element as -m or as -e.
constexpr unsigned mask = option_bit(mask_option) | option_bit(element_option);
constexpr unsigned factor = option_bit(factor_option);
constexpr unsigned connectivity = option_bit(connectivity_option);
constexpr unsigned height = option_bit(height_option);

void ask_factor(gorsel_answers* answers) { answers->amount = ask_float("enhancement factor (>0)"); }

void record_factor(const gorsel_answers& answers, std::vector<std::string>* comments) {
    // Two decimals are kept, so a factor of 1.5 is recorded as 1.50.
    comments->push_back(format("# enhancement:     %4.2f\n", static_cast<double>(answers.amount)));
}

void record_connectivity(const gorsel_answers& answers, std::vector<std::string>* comments) {
    comments->push_back(format("# connectivity:    %ld\n", answers.connectivity));
}

// H as the shortest text that reads back as the same float.
void record_height(const gorsel_answers& answers, std::vector<std::string>* comments) {
    // The connectivity line comes first, so h-maxima with H = 20 records its connectivity and then
    // a height of 20.
    record_connectivity(answers, comments);
    char text[32] = {};
    // to_chars writes no terminating zero; the zeroed buffer and the byte held back from it end
    // the string.
    std::to_chars(text, text + sizeof text - 1, answers.height);
    comments->push_back(format("# height:          %s\n", text));
}

using element_operator = void (*)(long, long, const structuring_element&, image_matrix<float>);

// The operators that take the element alone.
template <element_operator filter>
void with_element(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    // The exact type of the template parameter picks the overload that takes an element, since
    // dilation and erosion also exist with a plain half-size m.
    filter(nx, ny, answers.element, u);
}

void enhance(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    contrast_enhancement(nx, ny, answers.element, answers.amount, u);
}

template <void (*filter)(long, long, const structuring_element&, long, image_matrix<float>)>
void with_element_and_connectivity(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    filter(nx, ny, answers.element, answers.connectivity, u);
}

template <void (*filter)(long, long, long, image_matrix<float>)>
void with_connectivity(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    filter(nx, ny, answers.connectivity, u);
}

template <void (*filter)(long, long, long, float, image_matrix<float>)>
void with_height(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    // Connectivity goes before height; both are numbers, so swapped arguments would convert
    // without an error.
    filter(nx, ny, answers.connectivity, answers.height, u);
}

template <void (*filter)(long, long, long, float, image_matrix<float>)>
void with_maxval(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    // The filter type is the same as for with_height, so a row given the wrong adapter still
    // compiles, but passes H where maxval belongs. The run sets maxval in the answers before it
    // calls this.
    filter(nx, ny, answers.connectivity, static_cast<float>(answers.maxval), u);
}

// A row's place is its number, so menu answer 3 runs opening, and the rows of the menu must stay
// in front. The two counts are filters, then matrices; the run announces one unit more than the
// filters, for the statistics. An option in needs must stand in takes as well.
const gorsel_operation operations[] = {
    {"dilation", "dilation", 1, 1, mask, 0, nullptr, nullptr, with_element<dilation>},
    {"erosion", "erosion", 1, 1, mask, 0, nullptr, nullptr, with_element<erosion>},
    {"closing", "closing", 2, 1, mask, 0, nullptr, nullptr, with_element<closing>},
    {"opening", "opening", 2, 1, mask, 0, nullptr, nullptr, with_element<opening>},
    {"white top hat", "white-top-hat", 2, 2, mask, 0, nullptr, nullptr, with_element<white_top_hat>},
    {"black top hat", "black-top-hat", 2, 2, mask, 0, nullptr, nullptr, with_element<black_top_hat>},
    {"selfdual top hat", "selfdual-top-hat", 4, 3, mask, 0, nullptr, nullptr, with_element<selfdual_top_hat>},
    {"contrast enhancement", "contrast-enhancement", 4, 3, mask | factor, factor, ask_factor, record_factor, enhance},
    // On the command line only; the reconstruction counts as one filter.
    {"opening by reconstruction", "opening-by-reconstruction", 2, 3, mask | connectivity, 0, nullptr,
     record_connectivity, with_element_and_connectivity<opening_by_reconstruction>},
    {"closing by reconstruction", "closing-by-reconstruction", 2, 3, mask | connectivity, 0, nullptr,
     record_connectivity, with_element_and_connectivity<closing_by_reconstruction>},
    {"fill holes", "fill-holes", 1, 3, connectivity, 0, nullptr, record_connectivity, with_connectivity<fill_holes>},
    {"h-maxima", "h-maxima", 1, 3, connectivity | height, height, nullptr, record_height, with_height<h_maxima>},
    {"h-minima", "h-minima", 1, 3, connectivity | height, height, nullptr, record_height, with_height<h_minima>},
    {"regional maxima", "regional-maxima", 1, 3, connectivity, 0, nullptr, record_connectivity,
     with_maxval<regional_maxima>},
    {"regional minima", "regional-minima", 1, 3, connectivity, 0, nullptr, record_connectivity,
     with_maxval<regional_minima>},
};

}  // namespace

std::span<const gorsel_operation> gorsel_operations() { return operations; }

// Opening holds 1 matrix with a square, 1 + 1 = 2 with a disk and 1 + 3 = 4 with a line. An
// operation that takes no element, such as fill-holes, keeps its table count whatever element the
// answers hold.
long matrices_held(const gorsel_operation& operation, const gorsel_answers& answers) {
    if ((operation.takes & mask) == 0 || answers.element.shape == element_shape::square) return operation.matrices;
    return operation.matrices + (answers.element.shape == element_shape::line ? 3 : 1);
}

}  // namespace grey
