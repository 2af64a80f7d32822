// The answer the vector kernels take their form from, held against the
// processor's own: the loader's answer where it publishes one, the leaves of
// cpuid and the state the system saves, and the compiler's probe. The cpuid
// form is asked here even where the kernels take the loader's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "threads/cpu_features.hpp"

#if defined(GREY_WIDEST_VECTORS)

namespace {

// A glibc.cpu.hwcaps tunable may switch AVX2 off for the loader alone.
bool loader_tuned() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "hwcaps") != nullptr;
}

TEST(CpuFeatures, Avx2AsTheLoaderTheProcessorAndTheCompilerSay) {
    const bool by_probe = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(grey::avx2_by_cpuid(), by_probe);
    if (loader_tuned()) GTEST_SKIP() << "GLIBC_TUNABLES sets the loader's hwcaps";
#ifdef GREY_LOADER_CPU_FEATURES
    EXPECT_EQ(CPU_FEATURE_ACTIVE(AVX2) != 0, grey::avx2_by_cpuid());
#endif
    EXPECT_EQ(grey::has_avx2(), grey::avx2_by_cpuid());
    EXPECT_EQ(grey::has_avx2(), by_probe);
}

}  // namespace
#endif
