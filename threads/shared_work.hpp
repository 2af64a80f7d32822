// Per-pixel work shared out over the CPUs the run may use.
//
// A piece of work is split into `shares`, consecutive ranges of its items
// (columns, strips, bundles), and body(share, first, last, participant) is
// called once for each share: items first ... last - 1. The calling thread
// takes part (participant 0) beside the workers (1 ... work_threads() - 1),
// and for_each_share returns when every share is done. Shares must not
// depend on one another; which participant runs a share, and in which order
// the shares run, is left open, so a result may depend only on the share
// index and never on the participant. A body never shares out work itself.
// The one-share case calls body on the calling thread and nothing else: the
// path of a single thread.
//
// The workers block every signal that is not a fault of their own (a
// segmentation fault, a bus error, an arithmetic trap, an illegal
// instruction): a signal sent to the process is taken by the calling thread,
// whose handler never waits for a worker. They are started at the first work
// that is worth sharing, with small stacks, never stopped, and run nothing
// but shares: no storage request, no output, no end of the run.
//
// How many threads: the CPUs the process may run on (its affinity, as
// taskset sets it), no more than a cgroup's CPU quota allows, lowered by
// OMP_NUM_THREADS or GREY_THREADS where either holds a positive number.
// Without either variable, also no more than the CPUs that other programs
// leave idle and than the run's largest matrix or piece pays for: the rule
// of thread_count.hpp.
#pragma once

#include <cstddef>

namespace grey {

struct thread_limits;  // thread_count.hpp

// The threads a run takes, the calling thread included; at least 1. The
// machine is asked once, at the first work large enough to share; the count
// follows the largest work the run has had (note_work_values, shares_for).
long work_threads();

// A matrix of `values` values is about to be worked on: the pieces of its
// transfer, strip by strip, are then shared as the whole matrix pays for.
void note_work_values(long values);

// What the machine and the environment allow now, asked afresh.
long machine_threads();

// The CPUs a cgroup v2 quota allows the process, rounded up: the least of
// the quotas of its cgroup and of each one above it; 0 where none sets one,
// and where a quota cannot be read or makes no sense.
long cgroup_quota_cpus();

// The count the user asked for, by GREY_THREADS or OMP_NUM_THREADS (its
// first entry), the less where both give one; 0 where neither gives a
// positive whole number.
long wanted_threads();

// The other programs' threads ready to run, from /proc/loadavg read now
// (others_running_in_loadavg); 0 where it cannot be read.
long others_running_now();

// For the tests, which give a cgroup and a load of their own: from now on the files
// of /proc and /sys/fs/cgroup are read under the directory `root` instead
// ("" for the system's own). Not for the programs.
void set_system_root(const char* root);

// From now on exactly n threads (n >= 1) and shares of at least
// `least_values` values, whatever the machine: for the tests, which show
// that a tiny image gives the same bytes on 8 threads as on one, and for the
// benchmarks. Not for the programs.
void set_work_threads(long n, long least_values);

// Scratch that work takes only to share itself out or to go faster, each
// kind with a path of one thread beside it that needs none: the workers'
// own scratch of erosion and dilation (and the halos of their bands), the
// parts each participant counts or gathers into, and the lanes of the
// statistics. set_refused_scratch(kinds) makes every later request of those
// kinds fail as if storage had run out, so that the tests can hold each path
// of one thread against the shared one; refused_scratch(kind) is what the
// work asks before it makes the request. 0, refusing nothing, unless a test
// sets it. Not for the programs.
enum scratch_kind : unsigned {
    worker_scratch_kind = 1,
    participant_parts_kind = 2,
    lanes_kind = 4,
};
void set_refused_scratch(unsigned kinds);
bool refused_scratch(scratch_kind kind);

// From now on, with `left`, the calling thread leaves every share of a
// piece that has workers beside it to them, so that the parts of
// participants 1 and above are met even on one CPU, where the calling
// thread would finish a small piece before a worker woke. false unless a
// test sets it. Not for the programs.
void set_shares_left_to_workers(bool left);

// From now on the count the rule of thread_count.hpp gives for `limits`, as
// if the run had just started (no work seen yet): for the tests of how the
// rule meets the pieces of a run. Not for the programs.
void set_thread_limits(const thread_limits& limits, long least_values);

// Below this many values (pixels, or pixels times passes) per thread,
// splitting the work costs more than it gains.
constexpr long least_values_per_share = 1L << 14;

// How many shares to cut `items` items of about `values_per_item` values
// into: 1 when the work is too small or the run has one thread.
long shares_for(long items, long values_per_item);

// The items of share k of n: [items * k / n, items * (k + 1) / n).
inline long share_start(long items, long shares, long k) {
    return items / shares * k + items % shares * k / shares;  // items * k / shares without overflow
}

// The participants that may run the shares of a piece of `shares`: the
// numbers passed to a body lie in 0 ... participants_for(shares) - 1. Work
// that needs scratch per participant obtains it for that many before it
// shares out, on the calling thread, and gives it back after.
long participants_for(long shares);

// Writes a zero to the first byte of each `page` bytes of the range, whose
// bytes must all be zero already (storage fresh from the system), shared
// out over the run's threads: each page is then faulted in, and zeroed by
// the system, by one thread of many instead of all by the first to use it.
void touch_pages(void* begin, std::size_t bytes, std::size_t page);

// Something the calling thread does while the workers take the first
// shares of a piece: a read or a write of the next or the last strip, which
// waits on the system and leaves the CPU to them.
struct meanwhile_task {
    void (*run)(void* context);
    void* context;
};

namespace detail {
void run_shares(long shares, void (*run)(void*, long share, long participant), void* body,
                const meanwhile_task* meanwhile = nullptr);
}

// With `meanwhile`, the calling thread runs it first, once the workers may
// start, and takes part in the shares after; the body must not depend on
// what it does. On one share, meanwhile runs before the body.
template <typename Body>
void for_each_share(long items, long shares, Body&& body, const meanwhile_task* meanwhile = nullptr) {
    if (shares <= 1) {
        if (meanwhile != nullptr) meanwhile->run(meanwhile->context);
        body(0L, 0L, items, 0L);
        return;
    }
    struct context {
        Body* body;
        long items, shares;
    } c{&body, items, shares};
    detail::run_shares(
        shares,
        [](void* p, long k, long participant) {
            auto* c = static_cast<context*>(p);
            (*c->body)(k, share_start(c->items, c->shares, k), share_start(c->items, c->shares, k + 1), participant);
        },
        &c, meanwhile);
}

// The common case: body(first, last) over ranges of items, the split chosen
// by shares_for.
template <typename Body>
void share_items(long items, long values_per_item, Body&& body, const meanwhile_task* meanwhile = nullptr) {
    for_each_share(
        items, shares_for(items, values_per_item), [&](long, long first, long last, long) { body(first, last); },
        meanwhile);
}

}  // namespace grey
