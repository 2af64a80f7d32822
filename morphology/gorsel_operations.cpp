#include "gorsel_operations.hpp"

#include "console.hpp"
#include "format.hpp"
#include "operators.hpp"

namespace grey {

namespace {

// Every operation takes its element as -m or as -e.
constexpr unsigned mask = option_bit(mask_option) | option_bit(element_option);
constexpr unsigned factor = option_bit(factor_option);

void ask_factor(gorsel_answers* answers) { answers->amount = ask_float("enhancement factor (>0)"); }

void record_factor(const gorsel_answers& answers, std::vector<std::string>* comments) {
    comments->push_back(format("# enhancement:     %4.2f\n", static_cast<double>(answers.amount)));
}

using element_operator = void (*)(long, long, const structuring_element&, image_matrix<float>);

// The operators that take the element alone.
template <element_operator filter>
void with_element(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    filter(nx, ny, answers.element, u);
}

void enhance(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    contrast_enhancement(nx, ny, answers.element, answers.amount, u);
}

const gorsel_operation operations[] = {
    {"dilation", "dilation", 1, mask, 0, nullptr, nullptr, with_element<dilation>},
    {"erosion", "erosion", 1, mask, 0, nullptr, nullptr, with_element<erosion>},
    {"closing", "closing", 2, mask, 0, nullptr, nullptr, with_element<closing>},
    {"opening", "opening", 2, mask, 0, nullptr, nullptr, with_element<opening>},
    {"white top hat", "white-top-hat", 2, mask, 0, nullptr, nullptr, with_element<white_top_hat>},
    {"black top hat", "black-top-hat", 2, mask, 0, nullptr, nullptr, with_element<black_top_hat>},
    {"selfdual top hat", "selfdual-top-hat", 4, mask, 0, nullptr, nullptr, with_element<selfdual_top_hat>},
    {"contrast enhancement", "contrast-enhancement", 4, mask | factor, factor, ask_factor, record_factor, enhance},
};

}  // namespace

std::span<const gorsel_operation> gorsel_operations() { return operations; }

}  // namespace grey
