// The thread counts a threaded test runs beside one thread: two and three,
// whose shares end at odd places, and one beyond every CPU this machine has,
// so that workers share CPUs and shares wait on each other. Set through the
// library's own setting, so the counts are the same on a runner of one CPU
// as on one of many.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "threads/shared_work.hpp"

namespace test {

inline long more_threads_than_cpus() {
    return std::max(8L, static_cast<long>(std::thread::hardware_concurrency()) + 1);
}

inline std::vector<long> thread_counts_beside_one() { return {2, 3, more_threads_than_cpus()}; }

// Every share as small as the work allows, so that even a small image is cut
// at every place the sharing can cut it.
inline void share_on(long threads) { grey::set_work_threads(threads, 1); }

// Back to one thread with shares of the usual size, no scratch refused and
// the calling thread taking part, for what runs after.
struct one_thread_after {
    one_thread_after() = default;
    one_thread_after(const one_thread_after&) = delete;
    one_thread_after& operator=(const one_thread_after&) = delete;
    ~one_thread_after() {
        grey::set_work_threads(1, grey::least_values_per_share);
        grey::set_refused_scratch(0);
        grey::set_shares_left_to_workers(false);
    }
};

inline std::string threads_name(long threads) { return std::to_string(threads) + " threads"; }

}  // namespace test
