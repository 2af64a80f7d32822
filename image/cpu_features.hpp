// Whether the processor and the system run AVX2, for the kernels built for
// it beside their portable forms. Asked at the first kernel that wants to
// know, with the two cpuid leaves and the one xgetbv it takes. The
// compiler's own probe (__builtin_cpu_supports) enumerates every feature
// of the processor when the program starts, and on a virtual machine each
// cpuid is a trip to the host: that probe costs a twentieth of a run on a
// 64 x 64 image.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
#include <cpuid.h>

namespace grey {

inline bool has_avx2() {
    static const bool answer = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        // AVX, and the system saving the vector registers (OSXSAVE, then
        // the SSE and AVX state enabled in XCR0).
        if ((c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) return false;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6u) != 6u) return false;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return (b & bit_AVX2) != 0;
    }();
    return answer;
}

}  // namespace grey
#endif
