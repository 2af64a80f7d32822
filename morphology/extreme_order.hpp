// Which of two grey values wins: the smaller for erosion, the larger for
// dilation. Both forms of the elementary operators, the full scan and the
// blockwise one, take their order from here.
#pragma once

#include <limits>

namespace grey {

// keep_better(best, candidate) replaces best by candidate when candidate
// wins; the comparison is strict, so on a tie the value already held stays.
// It is a template so that it applies to single values and, lane by lane, to
// vectors of them, which it takes by reference only (a vector wider than the
// baseline is never passed by value). never_wins is the value that loses to
// every grey value: padding with it adds nothing to a window.
struct smaller {
    static constexpr float never_wins = std::numeric_limits<float>::infinity();
    template <typename T>
    static void keep_better(T& best, const T& candidate) {
        best = candidate < best ? candidate : best;
    }
};

struct larger {
    static constexpr float never_wins = -std::numeric_limits<float>::infinity();
    template <typename T>
    static void keep_better(T& best, const T& candidate) {
        best = candidate > best ? candidate : best;
    }
};

}  // namespace grey
