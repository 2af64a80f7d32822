#include "threads/thread_count.hpp"

#include <algorithm>
#include <cstdlib>

namespace grey {

long threads_for(const thread_limits& limits, long values, long least_values) {
    long n = std::max(limits.allowed_cpus, 1L);
    if (limits.quota_cpus > 0) n = std::min(n, limits.quota_cpus);
    if (limits.wanted > 0) {
        n = std::min(n, limits.wanted);
        return std::max(std::min(n, values / std::max(least_values, 1L)), 1L);
    }
    // The CPUs nobody else is ready to run on; the run keeps one of its own
    // however busy the machine is.
    n = std::min(n, std::max(limits.online_cpus - limits.others_running, 1L));
    return std::max(std::min(n, values / values_per_added_thread), 1L);
}

long others_running_in_loadavg(const char* text) {
    // Three averages, then "runnable/existing".
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') return 0;
        while (*p != ' ' && *p != '\0') ++p;
    }
    while (*p == ' ') ++p;
    char* end = nullptr;
    const long runnable = std::strtol(p, &end, 10);
    if (end == p || *end != '/') return 0;
    return std::max(runnable - 1, 0L);  // the reader is one of them
}

}  // namespace grey
