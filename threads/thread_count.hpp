// How many threads a piece of work is shared out over: a pure rule of what
// the machine allows, how busy it is and how much work there is, so that a
// table of cases pins it without the host (thread_counts_test).
//
// A thread pays only when its part of the work is large against what it
// costs: waking a worker, its spinning between pieces, the cache lines the
// shares hand over, the page faults of fresh memory that many threads take
// at once and queue on one lock. A megapixel opening gains nothing from
// fifteen CPUs, so a run takes one thread more for each
// `values_per_added_thread` values of its largest matrix or piece (pixels,
// or pixels times passes), and none beyond the CPUs that
// other programs leave idle, so that fifteen runs started together by
// xargs -P do not fight each other with fifteen threads apiece.
//
// A count the user asks for (GREY_THREADS, OMP_NUM_THREADS) is taken as
// asked, whatever the load and the size of the image, up to the CPUs
// allowed; only work too small for shares of `least_values` stays on fewer.
#pragma once

namespace grey {

// Given whole wherever one is made (limits_of_run, the tests' rows), so no
// field has a default; threads_for takes 0 in any of them as nothing known.
struct thread_limits {
    long allowed_cpus;    // the CPUs the process may run on (its affinity)
    long online_cpus;     // the CPUs of the machine, busy or not
    long quota_cpus;      // what a cgroup CPU quota allows, rounded up; 0 for none
    long others_running;  // threads of other programs ready to run when the run looked
    long wanted;          // the count the user asked for; 0 for none
};

// Values per thread below which another thread costs more than it gains.
constexpr long values_per_added_thread = 1L << 20;

// The threads, the calling one included, that share `values` values of work
// (at least 1). `least_values`: the smallest share worth a thread where the
// count is the user's.
long threads_for(const thread_limits& limits, long values, long least_values);

// The other programs' threads ready to run, from the text of /proc/loadavg
// ("0.50 0.40 0.30 3/250 1234": 3 runnable, the reader among them); 0 where
// the text does not hold the count.
long others_running_in_loadavg(const char* text);

}  // namespace grey
