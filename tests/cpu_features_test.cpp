// The answer the vector kernels take their form from, held against the
// processor's own: the leaves of cpuid and the state the system saves.
#include <gtest/gtest.h>

#include "threads/cpu_features.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
#include <cpuid.h>

namespace {

bool processor_and_system_run_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if ((c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0;
}

TEST(CpuFeatures, Avx2AsTheProcessorAndTheSystemSay) {
    EXPECT_EQ(grey::has_avx2(), processor_and_system_run_avx2());
    EXPECT_EQ(grey::has_avx2(), __builtin_cpu_supports("avx2") != 0);
}

}  // namespace
#endif
