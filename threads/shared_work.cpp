// A small pool of POSIX threads rather than OpenMP: the thread sanitizer
// knows nothing of libgomp's own synchronisation and reports races that are
// none; the stacks can be kept small (a limit on the address space is met
// where it was met before); the signal mask of every worker is ours to set;
// and one piece of work, the transfer of one strip of the raster, is handed
// over in a few microseconds by workers that look for it a moment before
// they sleep.
#include "threads/shared_work.hpp"

#include "threads/thread_count.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(GREY_PORTABLE_VECTORS_ONLY)
#include <immintrin.h>
#endif

namespace grey {

namespace {

void relax() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(GREY_PORTABLE_VECTORS_ONLY)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// A positive whole number at the start of the variable (OMP_NUM_THREADS may
// hold a list, whose first entry is the outermost level), or 0.
long positive_variable(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && n > 0 ? n : 0;
}

long allowed_cpus() {
    cpu_set_t* set = CPU_ALLOC(4096);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(4096);
    long n = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 1;
    CPU_FREE(set);
    return std::max(n, 1L);
}

// Where /proc and /sys/fs/cgroup are read: "" but for the tests.
std::string& system_root() {
    static std::string* root = new std::string;
    return *root;
}

}  // namespace

void set_system_root(const char* root) { system_root() = root; }

namespace {

// The whole of a small file of the system's (a /proc or cgroup file, a few
// lines), or false where it cannot be opened or read. Plain reads rather
// than a stream: a file stream brings the C++ library's locales into the
// programs, whose set-up every run would pay at its start.
bool read_system_file(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char block[4096];
    ssize_t got = 0;
    while (text->size() < 65536 && (got = read(fd, block, sizeof block)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text->append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return got >= 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The quota and the period of a cpu.max ("200000 100000", or "max 100000"):
// two words apart by blanks, the second a whole number that fits a long.
bool quota_and_period(const std::string& text, std::string* quota, long* period) {
    std::size_t k = 0;
    while (k < text.size() && is_blank(text[k])) ++k;
    const std::size_t start = k;
    while (k < text.size() && !is_blank(text[k])) ++k;
    if (k == start) return false;
    quota->assign(text, start, k - start);
    while (k < text.size() && is_blank(text[k])) ++k;
    return std::from_chars(text.c_str() + k, text.c_str() + text.size(), *period).ec == std::errc{};
}

}  // namespace

long cgroup_quota_cpus() {
    const std::string& root = system_root();
    std::string membership, path;
    if (!read_system_file(root + "/proc/self/cgroup", &membership)) return 0;
    for (std::size_t start = 0; start < membership.size();) {
        std::size_t end = membership.find('\n', start);
        if (end == std::string::npos) end = membership.size();
        if (membership.compare(start, 3, "0::") == 0) path = membership.substr(start + 3, end - start - 3);
        start = end + 1;
    }
    if (path.empty()) return 0;
    long least = 0;
    for (;;) {
        std::string limit, quota;
        long period = 0;
        if (read_system_file(root + "/sys/fs/cgroup" + path + "/cpu.max", &limit) &&
            quota_and_period(limit, &quota, &period) && quota != "max" && period > 0) {
            const long q = std::strtol(quota.c_str(), nullptr, 10);
            if (q > 0) {
                const long cpus = std::max(q / period + (q % period != 0), 1L);  // rounded up, never past LONG_MAX
                least = least == 0 ? cpus : std::min(least, cpus);
            }
        }
        if (path.empty() || path == "/") break;
        const auto slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return least;
}

long wanted_threads() {
    long wanted = 0;
    for (const char* name : {"OMP_NUM_THREADS", "GREY_THREADS"})
        if (long w = positive_variable(name); w > 0) wanted = wanted == 0 ? w : std::min(wanted, w);
    return wanted;
}

long others_running_now() {
    std::string text;
    return read_system_file(system_root() + "/proc/loadavg", &text) ? others_running_in_loadavg(text.c_str()) : 0;
}

namespace {

std::atomic<unsigned> refused_kinds{0};
std::atomic<bool> shares_left_to_workers{false};
// Read once, at the first work large enough to share; only the calling
// thread asks (a body never shares out work), so no lock guards them.
thread_limits run_limits;
bool limits_known = false;
std::atomic<long> least_values{least_values_per_share};
// The most values the run has had at once: its largest matrix or piece.
std::atomic<long> largest_values{0};

void note_values(long values) {
    for (long seen = largest_values.load(std::memory_order_relaxed);
         values > seen && !largest_values.compare_exchange_weak(seen, values, std::memory_order_relaxed);) {
    }
}

const thread_limits& limits_of_run() {
    if (!limits_known) {
        run_limits.allowed_cpus = allowed_cpus();
        run_limits.online_cpus = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
        run_limits.quota_cpus = cgroup_quota_cpus();
        run_limits.wanted = wanted_threads();
        // A run told its count never looks at the load.
        run_limits.others_running = run_limits.wanted == 0 ? others_running_now() : 0;
        limits_known = true;
    }
    return run_limits;
}

// The hand-over between the calling thread and the workers. `state` holds
// the number of the current piece of work (high bits), whether workers may
// still join it, and how many have joined and not yet left. A worker joins
// only an open piece it has not seen, by one compare-and-swap, and only then
// reads the piece; the calling thread closes the piece once every share is
// done and every worker that joined has left, before it describes the next.
constexpr std::uint64_t open_bit = std::uint64_t{1} << 31;  // below it: the workers joined
constexpr int piece_shift = 32;

// Each piece is described whole (run_shares) before a worker may read it.
struct piece {
    void (*run)(void*, long, long);
    void* body;
    long shares;
    long participants;  // workers numbered this or above leave it alone
};

struct pool {
    std::atomic<std::uint64_t> state{0};
    piece current{};
    std::atomic<long> next_share{0};
    std::atomic<long> done_shares{0};
    long workers = 0;  // started, participants 1 ... workers
};

constexpr long most_workers = 1023;

// Never destroyed: a run may end (std::exit) while the workers sleep, and
// they must find their pool where they left it.
pool& the_pool() {
    static pool* p = new pool;
    return *p;
}

// How long an idle worker looks for the next piece before it sleeps: the
// strips of a transfer follow each other closer than that, and a worker
// woken from sleep takes tens of microseconds to start.
constexpr auto busy_wait = std::chrono::microseconds(300);

void take_shares(pool& p, long participant) {
    const long shares = p.current.shares;
    for (long k; (k = p.next_share.fetch_add(1, std::memory_order_relaxed)) < shares;) {
        p.current.run(p.current.body, k, participant);
        p.done_shares.fetch_add(1, std::memory_order_release);
    }
}

sigset_t signals_workers_leave() {
    sigset_t set;
    sigfillset(&set);
    // A fault is delivered to the thread that caused it; blocked, it would
    // end the process without its handler.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, fault);
    return set;
}

void* work(void* number) {
    const auto participant = reinterpret_cast<std::intptr_t>(number);
    const sigset_t blocked = signals_workers_leave();
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    pool& p = the_pool();
    // Pieces are numbered from 1: a worker started for the open piece joins it.
    std::uint64_t seen = 0;
    for (;;) {
        auto since = std::chrono::steady_clock::now();
        std::uint64_t s = p.state.load(std::memory_order_acquire);
        for (long spins = 0;; ++spins) {
            if ((s >> piece_shift) != seen && (s & open_bit) != 0) {
                if (p.state.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) break;
                continue;
            }
            if ((s >> piece_shift) != seen && (s & open_bit) == 0) seen = s >> piece_shift;  // missed, closed
            if (spins % 64 == 63 && std::chrono::steady_clock::now() - since > busy_wait) {
                p.state.wait(s, std::memory_order_acquire);
                since = std::chrono::steady_clock::now();
            } else {
                relax();
            }
            s = p.state.load(std::memory_order_acquire);
        }
        seen = s >> piece_shift;
        if (participant < p.current.participants) take_shares(p, participant);
        p.state.fetch_sub(1, std::memory_order_release);
    }
}

// A share needs a few KiB of stack. The default of 8 MiB a thread would
// spend a run's address space on stacks, so that a limit set by ulimit -v
// would be reached by the stacks of idle workers; this is ample,
// sanitizers' frames included.
constexpr std::size_t worker_stack_bytes = std::size_t{1} << 19;

// Starts workers up to n - 1 in all; fewer where the system will not give
// a thread (the run then shares among those it has).
void start_workers(pool& p, long n) {
    if (p.workers >= std::min(n - 1, most_workers)) return;
    const sigset_t blocked = signals_workers_leave();
    sigset_t before;
    // Started with the signals blocked, so that none reaches a worker before
    // it blocks them itself.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    while (p.workers < std::min(n - 1, most_workers)) {
        pthread_t thread;
        void* number = reinterpret_cast<void*>(static_cast<std::intptr_t>(p.workers + 1));
        if (pthread_create(&thread, &attributes, work, number) != 0) break;
        ++p.workers;
    }
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

long machine_threads() {
    long n = allowed_cpus();
    if (long quota = cgroup_quota_cpus(); quota > 0) n = std::min(n, quota);
    if (long wanted = wanted_threads(); wanted > 0) n = std::min(n, wanted);
    return n;
}

long work_threads() {
    return threads_for(limits_of_run(), largest_values.load(std::memory_order_relaxed),
                       least_values.load(std::memory_order_relaxed));
}

void set_work_threads(long n, long least) {
    n = std::max(n, 1L);
    run_limits = thread_limits{n, n, 0, 0, n};
    limits_known = true;
    least_values.store(std::max(least, 1L), std::memory_order_relaxed);
}

void set_shares_left_to_workers(bool left) { shares_left_to_workers.store(left, std::memory_order_relaxed); }

void set_refused_scratch(unsigned kinds) { refused_kinds.store(kinds, std::memory_order_relaxed); }

bool refused_scratch(scratch_kind kind) { return (refused_kinds.load(std::memory_order_relaxed) & kind) != 0; }

void set_thread_limits(const thread_limits& limits, long least) {
    run_limits = limits;
    limits_known = true;
    least_values.store(std::max(least, 1L), std::memory_order_relaxed);
    largest_values.store(0, std::memory_order_relaxed);
}

void note_work_values(long values) { note_values(values); }

long shares_for(long items, long values_per_item) {
    if (items < 2) return 1;
    const long values = items > LONG_MAX / std::max(values_per_item, 1L) ? LONG_MAX : items * values_per_item;
    const long worth = values / least_values.load(std::memory_order_relaxed);
    if (worth < 2) return 1;
    note_values(values);
    // A few shares per thread, so that a thread slowed by another program
    // on its CPU hands its rest to the others.
    const long participants = std::min({work_threads(), worth, items});
    return participants < 2 ? 1 : std::min(items, 4 * participants);
}

// Never more than the run's threads, though more workers may have been
// started: the count set for a test may be lowered after a higher one.
long participants_for(long shares) {
    pool& p = the_pool();
    const long threads = work_threads();
    start_workers(p, threads);
    return std::min({shares, p.workers + 1, threads});
}

void touch_pages(void* begin, std::size_t bytes, std::size_t page) {
    auto* const first = static_cast<volatile unsigned char*>(begin);
    const auto pages = static_cast<long>(bytes / page);
    // Faulting in and zeroing one huge page is worth about as much as a
    // value's work on the least share.
    share_items(pages, static_cast<long>(page / 128), [&](long from, long to) {
        for (long k = from; k < to; ++k) first[static_cast<std::size_t>(k) * page] = 0;
    });
}

namespace detail {

void run_shares(long shares, void (*run)(void*, long, long), void* body, const meanwhile_task* meanwhile) {
    pool& p = the_pool();
    const std::uint64_t s = p.state.load(std::memory_order_relaxed);  // closed, nobody joined
    p.current = piece{run, body, shares, participants_for(shares)};
    p.next_share.store(0, std::memory_order_relaxed);
    p.done_shares.store(0, std::memory_order_relaxed);
    const std::uint64_t next_piece = ((s >> piece_shift) + 1) << piece_shift;
    p.state.store(next_piece | open_bit, std::memory_order_release);
    p.state.notify_all();

    if (meanwhile != nullptr) meanwhile->run(meanwhile->context);
    // Left to the workers only where there are some (a test's setting); the
    // calling thread then gives them its CPU while it waits.
    const bool left = p.current.participants > 1 && shares_left_to_workers.load(std::memory_order_relaxed);
    if (!left) take_shares(p, 0);
    while (p.done_shares.load(std::memory_order_acquire) < shares) left ? std::this_thread::yield() : relax();
    // Close the piece once the workers that joined it have left; one that
    // joined late found no share and leaves at once.
    for (std::uint64_t open = next_piece | open_bit;
         !p.state.compare_exchange_weak(open, next_piece, std::memory_order_acq_rel);
         open = next_piece | open_bit)
        relax();
}

}  // namespace detail

}  // namespace grey
