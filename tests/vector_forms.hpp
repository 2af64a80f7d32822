// The two builds of the vector code that a test holds against each other:
// the portable vectors, which every processor runs, and the widest, which
// run only where the build has them and the processor has AVX2. Elsewhere
// the widest form falls back to the portable one, and a row for it would
// hold the portable code against itself: such a row skips and says why.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace test {

enum class vectors { portable, widest };

// Why the widest vectors do not run here, or "" where they do.
inline std::string why_no_widest_vectors() {
#if defined(GREY_PORTABLE_VECTORS_ONLY) || !defined(__x86_64__) || !defined(__GNUC__)
    return "this build has only the portable vector code";
#else
    return __builtin_cpu_supports("avx2") ? "" : "this processor has no AVX2, the widest vectors are the portable ones";
#endif
}

inline void PrintTo(vectors v, std::ostream* out) { *out << (v == vectors::widest ? "widest" : "portable"); }

inline std::string vectors_name(const testing::TestParamInfo<vectors>& info) {
    return info.param == vectors::widest ? "widest" : "portable";
}

// A suite of tests run once for each build of the vector code.
class each_vector_build : public testing::TestWithParam<vectors> {
protected:
    void SetUp() override {
        if (GetParam() != vectors::widest) return;
        if (const std::string why = why_no_widest_vectors(); !why.empty()) GTEST_SKIP() << why;
    }
};

}  // namespace test
