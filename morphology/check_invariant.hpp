// CHECK_INVARIANT(condition): stops the run with the condition's text when a
// fast form breaks a fact its result depends on. Checked in the sanitizer
// build (GREY_CHECK_INVARIANTS, set by GREY_SANITIZE, whose RelWithDebInfo
// build turns assert off) and in every build without NDEBUG; elsewhere not
// evaluated, so it costs nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(GREY_CHECK_INVARIANTS) || !defined(NDEBUG)
#define CHECK_INVARIANT(condition) \
    ((condition) ? static_cast<void>(0) : grey::invariant_broken(#condition, __FILE__, __LINE__))
#else
// Not evaluated, but its variables count as used.
#define CHECK_INVARIANT(condition) static_cast<void>(sizeof(condition))
#endif

namespace grey {

[[noreturn]] inline void invariant_broken(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

}  // namespace grey
