// Whether the processor and the system run AVX2, for the kernels built for
// it beside their portable forms. On a virtual machine each cpuid is a trip
// to the host (here about 8 us, a fortieth of a run on a 64 x 64 image), and
// the C library's loader has already asked every leaf before main: where it
// publishes its answer (<sys/platform/x86.h>, glibc 2.33 and later) that
// answer is read, with no cpuid at all. It says "active" only when the
// system also saves the vector registers, and it follows the
// glibc.cpu.hwcaps tunable, so a user who switches AVX2 off there gets the
// portable forms. Elsewhere the two leaves and XCR0 are asked once, at the
// first kernel that wants to know; so too under clang++, which does not
// take the header's C spelling of its results (_Bool). The compiler's own probe
// (__builtin_cpu_supports) would enumerate every feature at start-up.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
// The vector kernels are built for AVX2 too, beside their portable forms,
// and widest_vectors_run chooses between them.
#define GREY_WIDEST_VECTORS 1
#include <cpuid.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define GREY_LOADER_CPU_FEATURES 1
#endif

namespace grey {

// AVX2 as the processor and the system say, asked anew at each call: AVX,
// the system saving the vector registers (OSXSAVE, then the SSE and AVX
// state enabled in XCR0), and AVX2 in leaf 7. has_avx2 takes it where the
// loader publishes no answer; cpu_features_test holds the two and the
// compiler's probe against each other.
inline bool avx2_by_cpuid() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if ((c & (bit_AVX | bit_OSXSAVE)) != (bit_AVX | bit_OSXSAVE)) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0;
}

inline bool has_avx2() {
    static const bool answer = [] {
#ifdef GREY_LOADER_CPU_FEATURES
        return CPU_FEATURE_ACTIVE(AVX2);
#else
        return avx2_by_cpuid();
#endif
    }();
    return answer;
}

}  // namespace grey
#endif

namespace grey {

// Whether a kernel's AVX2 build runs: the build made it, the processor and
// the system run it, and the caller allows the widest vectors. Every choice
// between a kernel's two builds is made here.
inline bool widest_vectors_run() {
#if defined(GREY_WIDEST_VECTORS)
    return has_avx2();
#else
    return false;
#endif
}

inline bool widest_vectors_run(bool allowed) { return allowed && widest_vectors_run(); }

}  // namespace grey
