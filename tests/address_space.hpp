// Limits on a run's address space measured from the program's own needs on
// this machine and this build, never fixed: what the loader, the libraries
// and the program take before their first work differs between builds and
// machines, and each worker thread takes a stack of 512 KiB, one worker for
// each CPU the run may use beyond the first.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "tests/run_program.hpp"

namespace test {

constexpr rlim_t mib = rlim_t{1} << 20;

// The least limit, to 256 KiB, under which `program` run with `options`
// gives a result that `reached` accepts, found by halving between nothing
// and 1 GiB; 0 where even 1 GiB is not enough. More address space must
// never take a run further from the point.
inline rlim_t least_address_space(const std::string& program, run_options options,
                                  const std::function<bool(const run_result&)>& reached) {
    rlim_t low = 0, high = 1024 * mib;  // low fails, high holds
    options.address_space_limit = high;
    if (!reached(run_program(program, options))) return 0;
    while (high - low > mib / 4) {
        const rlim_t middle = low + (high - low) / 2;
        options.address_space_limit = middle;
        (reached(run_program(program, options)) ? high : low) = middle;
    }
    return high;
}

// The least limit under which `program` run with `options` ends as it does
// with no limit at all: the same output and the same exit status.
inline rlim_t least_address_space_for_the_whole_run(const std::string& program, run_options options) {
    options.capture_errors = true;
    const run_result unlimited = run_program(program, options);
    return least_address_space(program, options, [&](const run_result& run) {
        return run.exit_status == unlimited.exit_status && run.output == unlimited.output;
    });
}

// The stacks of the workers of a run on the CPUs this process may use.
inline rlim_t worker_stacks() {
    cpu_set_t set;
    const long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<rlim_t>(cpus > 1 ? cpus - 1 : 0) * (mib / 2);
}

}  // namespace test
