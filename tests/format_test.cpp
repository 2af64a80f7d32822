// printf formatting into a string of exactly the length the result has.
#include <gtest/gtest.h>

#include <string>

#include "console/format.hpp"

namespace {

// Each row pairs a formatted string with the text printf should give, from an empty result to one
// of 5002 bytes, and the loop compares both.
TEST(Format, TheTextIsExactlyWhatPrintfGives) {
    const std::string long_name(5000, 'n');
    const struct {
        const char* name;
        std::string formatted, expected;
    } cases[] = {
        {"nothing", grey::format("%s", ""), ""},
        {"numbers", grey::format("%d x %d", 3, 2), "3 x 2"},
        {"a fixed width", grey::format("# gamma: %4.2f\n", 0.5), "# gamma: 0.50\n"},
        {"longer than any buffer on the stack", grey::format("<%s>", long_name.c_str()), "<" + long_name + ">"},
    };
    for (const auto& c : cases) {
        // Comparing sizes separately reports a stray or missing trailing byte as plain numbers.
        EXPECT_EQ(c.formatted.size(), c.expected.size()) << c.name;
        EXPECT_EQ(c.formatted, c.expected) << c.name;
    }
}

}  // namespace
