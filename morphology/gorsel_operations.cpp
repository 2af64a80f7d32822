#include "gorsel_operations.hpp"

#include "console.hpp"
#include "format.hpp"
#include "operators.hpp"

namespace grey {

namespace {

constexpr unsigned mask = option_bit(mask_option);
constexpr unsigned factor = option_bit(factor_option);

void ask_factor(gorsel_answers* answers) { answers->amount = ask_float("enhancement factor (>0)"); }

void record_factor(const gorsel_answers& answers, std::vector<std::string>* comments) {
    comments->push_back(format("# enhancement:     %4.2f\n", static_cast<double>(answers.amount)));
}

// The operators that take the square alone.
template <void (*filter)(long, long, long, image_matrix<float>)>
void with_square(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    filter(nx, ny, answers.m, u);
}

void enhance(long nx, long ny, const gorsel_answers& answers, image_matrix<float> u) {
    contrast_enhancement(nx, ny, answers.m, answers.amount, u);
}

const gorsel_operation operations[] = {
    {"dilation", "dilation", 1, mask, 0, nullptr, nullptr, with_square<dilation>},
    {"erosion", "erosion", 1, mask, 0, nullptr, nullptr, with_square<erosion>},
    {"closing", "closing", 2, mask, 0, nullptr, nullptr, with_square<closing>},
    {"opening", "opening", 2, mask, 0, nullptr, nullptr, with_square<opening>},
    {"white top hat", "white-top-hat", 2, mask, 0, nullptr, nullptr, with_square<white_top_hat>},
    {"black top hat", "black-top-hat", 2, mask, 0, nullptr, nullptr, with_square<black_top_hat>},
    {"selfdual top hat", "selfdual-top-hat", 4, mask, 0, nullptr, nullptr, with_square<selfdual_top_hat>},
    {"contrast enhancement", "contrast-enhancement", 4, mask | factor, factor, ask_factor, record_factor, enhance},
};

}  // namespace

std::span<const gorsel_operation> gorsel_operations() { return operations; }

}  // namespace grey
