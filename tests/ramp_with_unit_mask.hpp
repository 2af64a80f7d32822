// The 3 x 3 ramp 10 ... 90 through every operation of gorsel with m = 1 (the
// contrast enhancement with the factor 0.5), rows from the top, each from the
// left: one table for the operators' unit test and gorsel's end-to-end test.
#pragma once

#include <vector>

#include "tests/image_fixtures.hpp"

namespace test {

struct ramp_case {
    long choice;            // gorsel's menu number
    const char* operation;  // its name in the menu and in the comment line
    rows expected;
};

inline const rows ramp_input = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
inline constexpr float ramp_enhancement_factor = 0.5f;

inline const std::vector<ramp_case> ramp_cases = {
    {0, "dilation", {{50, 60, 60}, {80, 90, 90}, {80, 90, 90}}},
    {1, "erosion", {{10, 10, 20}, {10, 10, 20}, {40, 40, 50}}},
    {2, "closing", {{50, 50, 60}, {50, 50, 60}, {80, 80, 90}}},
    {3, "opening", {{10, 20, 20}, {40, 50, 50}, {40, 50, 50}}},
    {4, "white top hat", {{0, 0, 10}, {0, 0, 10}, {30, 30, 40}}},
    {5, "black top hat", {{40, 30, 30}, {10, 0, 0}, {10, 0, 0}}},
    {6, "selfdual top hat", {{40, 30, 40}, {10, 0, 10}, {40, 30, 40}}},
    {7, "contrast enhancement", {{-10, 5, 20}, {35, 50, 65}, {80, 95, 110}}},
};

}  // namespace test
