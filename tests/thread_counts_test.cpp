// Every operation of both programs gives the same bytes and the same
// statistics on any number of threads as on one: the image is read, changed
// and written in-process with the work shared out over 2, 3 and more threads
// than the machine has CPUs, down to shares of a single value, so that even
// these small images are cut at every place the sharing can cut them; and
// so does each path of one thread that the work takes where the scratch of
// sharing cannot be had. Beside them: the first touch of fresh storage, and
// the count a run takes from the affinity, the variables and a cgroup quota.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "morphology/analyse.hpp"
#include "morphology/element_rectangle.hpp"
#include "image/byte_policy.hpp"
#include "pointops/grey_tables.hpp"
#include "image/image_matrix.hpp"
#include "morphology/operators.hpp"
#include "image/pgm.hpp"
#include "morphology/reconstruction.hpp"
#include "threads/shared_work.hpp"
#include "tests/test_files.hpp"
#include "tests/thread_dimension.hpp"
#include "threads/thread_count.hpp"

namespace {

using test::scratch_directory;

// Grey values in no order, the same for every run: 10 ... 240, but for the
// least (2) at the first pixel and the greatest (251) at the last, so that
// the extremes of the image stand in one share each.
std::string scrambled_raster(long nx, long ny) {
    std::string raster(static_cast<std::size_t>(nx * ny), '\0');
    unsigned state = 12345;
    for (char& c : raster) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(10 + (state >> 16) % 231);
    }
    raster.front() = 2;
    raster.back() = static_cast<char>(251);
    return raster;
}

// The same at two bytes a sample, 0 ... maxval, the least and the greatest
// again at the first and the last pixel: a file of that maximum.
std::string scrambled_file_of_two_bytes(long nx, long ny, long maxval) {
    std::string raster;
    unsigned state = 54321;
    for (long k = 0; k < nx * ny; ++k) {
        state = state * 1103515245u + 12345u;
        long v = 1 + static_cast<long>((state >> 8) % static_cast<unsigned>(maxval - 1));
        if (k == 0) v = 0;
        if (k == nx * ny - 1) v = maxval;
        raster.push_back(static_cast<char>(v >> 8));
        raster.push_back(static_cast<char>(v & 0xff));
    }
    return "P5\n" + std::to_string(nx) + " " + std::to_string(ny) + "\n" + std::to_string(maxval) + "\n" + raster;
}

struct outcome {
    std::string file;
    float statistics[4] = {};
};

// A gorsel operation, or a tavin transformation (its table then applied).
struct operation {
    const char* name;
    std::function<void(long nx, long ny, grey::image_matrix<float> u)> morphology;
    std::function<void(long nx, long ny, long maxval, grey::image_matrix<std::uint16_t> u, grey::grey_table table)> table;
};

// Where two files first differ, or "" where they are the same: a whole
// raster would bury the failure.
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    const auto byte = [](const std::string& file, std::size_t at) {
        return at < file.size() ? std::to_string(static_cast<unsigned char>(file[at])) : std::string("the end");
    };
    return "byte " + std::to_string(k) + " of " + std::to_string(want.size()) + ": " + byte(got, k) + " instead of " +
           byte(want, k);
}

outcome run_once(const operation& op, const scratch_directory& dir, long nx, long ny) {
    outcome result;
    std::string why;
    long width = 0, height = 0, maxval = 0;
    if (op.morphology) {
        grey::image_matrix<float> u = nullptr;
        EXPECT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &width, &height, &maxval, &why)) << why;
        op.morphology(nx, ny, u);
        float* s = result.statistics;
        grey::analyse(u, nx, ny, &s[0], &s[1], &s[2], &s[3]);
        EXPECT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "out.pgm", {}, u, nx, ny, maxval, &why))) << why;
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    } else {
        // As tavin holds the image: its samples, looked up in the table's.
        grey::image_matrix<std::uint16_t> u = nullptr;
        EXPECT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &width, &height, &maxval, &why)) << why;
        grey::grey_table table = nullptr;
        grey::alloc_vector(&table, maxval + 1);
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(maxval + 1));
        op.table(nx, ny, maxval, u, table);
        grey::table_samples(table, maxval, samples.data());
        grey::apply_table(u, nx, ny, maxval, samples.data());
        EXPECT_TRUE((grey::write_pgm<std::uint16_t, grey::identity_conversion>(dir / "out.pgm", {}, u, nx, ny, maxval,
                                                                              &why)))
            << why;
        grey::disalloc_vector(table, maxval + 1);
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    }
    result.file = test::read_file(dir / "out.pgm");
    return result;
}

// The operations of the thread tables by one element: each of the passes the
// compositions take, and a blend of factor 0.7.
std::vector<operation> operations_by(const grey::structuring_element& element) {
    using namespace grey;
    return {
        {"erosion", [&](long nx, long ny, image_matrix<float> u) { erosion(nx, ny, element, u); }, {}},
        {"dilation", [&](long nx, long ny, image_matrix<float> u) { dilation(nx, ny, element, u); }, {}},
        {"white top hat", [&](long nx, long ny, image_matrix<float> u) { white_top_hat(nx, ny, element, u); }, {}},
        {"contrast enhancement",
         [&](long nx, long ny, image_matrix<float> u) { contrast_enhancement(nx, ny, element, 0.7f, u); }, {}},
    };
}

// op by `element_text` on dir's in.pgm, at each thread count with and
// without the workers' scratch, gives the bytes and statistics of `want`.
void expect_outcome_at_counts(const operation& op, const scratch_directory& dir, long nx, long ny,
                              const char* element_text, const outcome& want, const std::vector<long>& counts) {
    using namespace grey;
    for (long threads : counts) {
        test::share_on(threads);
        for (unsigned refused : {0u, unsigned{worker_scratch_kind}}) {
            set_refused_scratch(refused);
            const outcome got = run_once(op, dir, nx, ny);
            set_refused_scratch(0);
            const std::string row = std::string(op.name) + " by " + element_text + " on " + std::to_string(nx) +
                                    " x " + std::to_string(ny) + ", " + test::threads_name(threads) +
                                    (refused ? ", workers' scratch refused" : "");
            EXPECT_EQ(first_difference(got.file, want.file), "") << row;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(got.statistics[k], want.statistics[k]) << row << ", statistic " << k;
        }
    }
}

// The operations at half-size m, and the transformations of tavin (for
// which m means nothing: they are listed once, at the first m).
std::vector<operation> operations_at(long m, bool with_tables) {
    using namespace grey;
    std::vector<operation> operations = {
        {"dilation", [m](long nx, long ny, image_matrix<float> u) { dilation(nx, ny, m, u); }, {}},
        {"erosion", [m](long nx, long ny, image_matrix<float> u) { erosion(nx, ny, m, u); }, {}},
        {"closing", [m](long nx, long ny, image_matrix<float> u) { closing(nx, ny, m, u); }, {}},
        {"opening", [m](long nx, long ny, image_matrix<float> u) { opening(nx, ny, m, u); }, {}},
        {"white top hat", [m](long nx, long ny, image_matrix<float> u) { white_top_hat(nx, ny, m, u); }, {}},
        {"black top hat", [m](long nx, long ny, image_matrix<float> u) { black_top_hat(nx, ny, m, u); }, {}},
        {"selfdual top hat", [m](long nx, long ny, image_matrix<float> u) { selfdual_top_hat(nx, ny, m, u); }, {}},
        {"contrast enhancement",
         [m](long nx, long ny, image_matrix<float> u) { contrast_enhancement(nx, ny, m, 0.7f, u); }, {}},
    };
    if (with_tables) {
        operations.push_back(
            {"affine rescaling", {}, [](long nx, long ny, long maxval, image_matrix<std::uint16_t> u, grey_table t) {
                 rescale(u, nx, ny, maxval, -20.5, 300.25, t);
             }});
        operations.push_back({"gamma correction", {}, [](long, long, long maxval, image_matrix<std::uint16_t>, grey_table t) {
                                  gamma_correct(2.2, maxval, t);
                              }});
        operations.push_back(
            {"histogram equalization", {}, [](long nx, long ny, long maxval, image_matrix<std::uint16_t> u, grey_table t) {
                 hist_equal(u, nx, ny, maxval, t);
             }});
    }
    // Halves, whose mean the lanes sum exactly, beside the factor above,
    // whose fractions take the sum in order.
    operations.push_back({"contrast enhancement by halves",
                          [m](long nx, long ny, image_matrix<float> u) { contrast_enhancement(nx, ny, m, 0.5f, u); },
                          {}});
    return operations;
}

// The same, and at the first m the reconstruction: its scans in tiles and
// its seeds gathered in shares (the openings' first filter alone depends on
// m, and takes the scratch of the fallbacks above as an erosion does).
std::vector<operation> operations_and_reconstruction_at(long m) {
    using namespace grey;
    std::vector<operation> operations = operations_at(m, m == 1);
    if (m == 1) {
        operations.push_back({"opening by reconstruction",
                              [](long nx, long ny, image_matrix<float> u) { opening_by_reconstruction(nx, ny, 1, 8, u); }, {}});
        operations.push_back({"closing by reconstruction through the cross",
                              [](long nx, long ny, image_matrix<float> u) { closing_by_reconstruction(nx, ny, 1, 4, u); }, {}});
        operations.push_back({"fill holes", [](long nx, long ny, image_matrix<float> u) { fill_holes(nx, ny, 8, u); }, {}});
        operations.push_back(
            {"fill holes through the cross", [](long nx, long ny, image_matrix<float> u) { fill_holes(nx, ny, 4, u); }, {}});
        operations.push_back({"h-maxima", [](long nx, long ny, image_matrix<float> u) { h_maxima(nx, ny, 8, 20, u); }, {}});
        operations.push_back(
            {"h-minima through the cross", [](long nx, long ny, image_matrix<float> u) { h_minima(nx, ny, 4, 0.5f, u); }, {}});
        operations.push_back(
            {"regional maxima", [](long nx, long ny, image_matrix<float> u) { regional_maxima(nx, ny, 8, 255, u); }, {}});
        operations.push_back({"regional minima through the cross",
                              [](long nx, long ny, image_matrix<float> u) { regional_minima(nx, ny, 4, 255, u); }, {}});
    }
    return operations;
}

TEST(ThreadCounts, EveryOperationGivesTheBytesOfOneThread) {
    using namespace grey;
    const test::one_thread_after restore;
    // One column, one row, small and odd, wide and flat, and tall enough for
    // the pass along the rows to run in several strips; the last but one of
    // 8 bits is wide enough for strip buffers of their own, so that with
    // threads the reader and the writer move one strip while reading or
    // writing another (three strips, the last one short), and the last is
    // tall enough that the largest m leaves whole columns in step for strips
    // of rows. Then images of two bytes a sample, whose transfer has its own
    // vector path, through the static strip buffer and through two of their
    // own.
    const struct {
        long nx, ny;
        long maxval = 255;
    } sizes[] = {{1, 301},  {301, 1},    {17, 33},   {1000, 3},     {40, 300},
                 {250, 41}, {1100, 600}, {90, 2100}, {17, 33, 4095}, {1100, 600, 65535}};
    // Bands of whole columns are 2m + 1 columns wide with m columns of halo on
    // either side: 1 and 2 reach into the next block only, 3 further than
    // two columns, 40 gives bands of 81 columns, several across the wider
    // images and a short last one, and more than the width of the narrower
    // ones, whose halos then lie beyond the image's edges.
    for (const auto& size : sizes) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", size.maxval == 255
                                             ? test::pgm(size.nx, size.ny, scrambled_raster(size.nx, size.ny))
                                             : scrambled_file_of_two_bytes(size.nx, size.ny, size.maxval));
        for (long m : {1L, 2L, 3L, 40L}) {
            for (const operation& op : operations_and_reconstruction_at(m)) {
                set_work_threads(1, least_values_per_share);
                const outcome alone = run_once(op, dir, size.nx, size.ny);
                for (long threads : test::thread_counts_beside_one()) {
                    test::share_on(threads);
                    const outcome shared = run_once(op, dir, size.nx, size.ny);
                    const std::string row = std::string(op.name) + (op.morphology ? ", m = " + std::to_string(m) : "") +
                                            " on " + std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                            " at " + std::to_string(size.maxval) + ", " + test::threads_name(threads);
                    EXPECT_EQ(first_difference(shared.file, alone.file), "") << row;
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(shared.statistics[k], alone.statistics[k]) << row << ", statistic " << k;
                }
            }
        }
    }
}

// Where the scratch that sharing or the lanes need cannot be had, the work
// takes the path of one thread instead: each such path gives the bytes and
// the statistics of the shared one, on every count of threads. The workers'
// scratch refused leaves erosion and dilation (and with them every
// composition) to the calling thread alone, in place or from another matrix;
// the parts refused leave the histogram, the extremes of rescaling and the
// first pass of the statistics to one share; the lanes refused leave that
// pass to the values in order.
TEST(ThreadCounts, EveryFallbackGivesTheBytesOfTheSharedPath) {
    using namespace grey;
    const test::one_thread_after restore;
    const struct {
        const char* name;
        unsigned kinds;
    } refusals[] = {
        {"the workers' scratch", worker_scratch_kind},
        {"the parts of each participant", participant_parts_kind},
        {"the lanes", lanes_kind},
        {"all of them", worker_scratch_kind | participant_parts_kind | lanes_kind},
    };
    const struct {
        long nx, ny;
    } sizes[] = {{17, 33}, {250, 41}, {90, 2100}};
    for (const auto& size : sizes) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", test::pgm(size.nx, size.ny, scrambled_raster(size.nx, size.ny)));
        for (long m : {1L, 3L, 40L}) {
            for (const operation& op : operations_at(m, m == 1)) {
                for (long threads : test::thread_counts_beside_one()) {
                    test::share_on(threads);
                    set_refused_scratch(0);
                    const outcome shared = run_once(op, dir, size.nx, size.ny);
                    for (const auto& refusal : refusals) {
                        set_refused_scratch(refusal.kinds);
                        const outcome alone = run_once(op, dir, size.nx, size.ny);
                        set_refused_scratch(0);
                        const std::string row = std::string(op.name) +
                                                (op.morphology ? ", m = " + std::to_string(m) : "") + " on " +
                                                std::to_string(size.nx) + " x " + std::to_string(size.ny) + ", " +
                                                test::threads_name(threads) + ", " + refusal.name + " refused";
                        EXPECT_EQ(first_difference(alone.file, shared.file), "") << row;
                        for (int k = 0; k < 4; ++k)
                            EXPECT_EQ(alone.statistics[k], shared.statistics[k]) << row << ", statistic " << k;
                    }
                }
            }
        }
    }
}

// The first touch of fresh storage, shared out over the threads, reaches
// every page of the range and no byte outside it: the range is mapped anew,
// so no page of it is resident before, and the pages either side of it are
// mapped too but left alone.
TEST(ThreadCounts, FirstTouchReachesEveryPageOnAnyNumberOfThreads) {
    const test::one_thread_after restore;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (long pages : {1L, 2L, 7L, 61L}) {
        for (long threads : {1L, 2L, 3L, test::more_threads_than_cpus()}) {
            test::share_on(threads);
            const std::size_t mapped = static_cast<std::size_t>(pages + 2) * page;
            void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(at, MAP_FAILED);
            // Never made of huge pages, which would make a whole range resident at the first touch.
            madvise(at, mapped, MADV_NOHUGEPAGE);
            auto* first = static_cast<unsigned char*>(at) + page;
            grey::touch_pages(first, static_cast<std::size_t>(pages) * page, page);
            std::vector<unsigned char> resident(static_cast<std::size_t>(pages + 2));
            ASSERT_EQ(mincore(at, mapped, resident.data()), 0);
            for (long k = 0; k < pages + 2; ++k) {
                const bool inside = k >= 1 && k <= pages;
                EXPECT_EQ((resident[static_cast<std::size_t>(k)] & 1) != 0, inside)
                    << "page " << k - 1 << " of " << pages << ", " << test::threads_name(threads);
            }
            munmap(at, mapped);
        }
    }
}

// The threads a run takes: the CPUs it may run on, lowered by either variable.
TEST(ThreadCounts, TheAffinityAndTheVariablesSetTheCount) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Pinned to one CPU (taskset -c 0), the test takes two of the machine's
    // for this count, where the machine lets it.
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
    if (sched_setaffinity(0, sizeof every, &every) != 0 || sched_getaffinity(0, sizeof every, &every) != 0 ||
        CPU_COUNT(&every) < 2) {
        sched_setaffinity(0, sizeof before, &before);
        GTEST_SKIP() << "the test process may run on one CPU only";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &every)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // Under a root without a cgroup, so that no quota of this machine's lowers the count.
    scratch_directory no_cgroup;
    grey::set_system_root(no_cgroup.path.c_str());
    unsetenv("OMP_NUM_THREADS");
    unsetenv("GREY_THREADS");
    const long on_two = grey::machine_threads();
    setenv("GREY_THREADS", "1", 1);
    const long lowered = grey::machine_threads();
    setenv("GREY_THREADS", "64", 1);
    const long not_raised = grey::machine_threads();
    unsetenv("GREY_THREADS");
    setenv("OMP_NUM_THREADS", "1,4", 1);
    const long by_openmp = grey::machine_threads();
    unsetenv("OMP_NUM_THREADS");
    sched_setaffinity(0, sizeof before, &before);
    grey::set_system_root("");
    EXPECT_EQ(on_two, 2);
    EXPECT_EQ(lowered, 1);
    EXPECT_EQ(not_raised, on_two);
    EXPECT_EQ(by_openmp, 1);
}

// The CPU quota of the process's cgroup and of those above it, read under a
// root the test makes: /proc/self/cgroup names the cgroup, and each cpu.max
// on the way up holds a quota and a period, or "max".
TEST(ThreadCounts, TheCgroupQuotaLowersTheCount) {
    struct file {
        std::string path, content;
    };
    const struct {
        const char* name;
        std::vector<file> files;
        long cpus;
    } cases[] = {
        {"a quota of 2 CPUs", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "200000 100000\n"}}, 2},
        {"part of a CPU, rounded up", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "150000 100000\n"}}, 2},
        {"less than one CPU", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "50000 100000\n"}}, 1},
        {"no quota: max", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "max 100000\n"}}, 0},
        {"a quota that is no number", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "many 100000\n"}}, 0},
        {"a quota without a period", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "200000\n"}}, 0},
        {"a period of 0", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "200000 0\n"}}, 0},
        {"a period of 1", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "3 1\n"}}, 3},
        {"a negative quota", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "-200000 100000\n"}}, 0},
        {"an empty cpu.max", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", ""}}, 0},
        {"the largest quota", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "9223372036854775807 100000\n"}},
         92233720368548},
        {"no cpu.max", {{"proc/self/cgroup", "0::/box\n"}}, 0},
        {"no /proc/self/cgroup", {{"sys/fs/cgroup/box/cpu.max", "200000 100000\n"}}, 0},
        {"only a cgroup v1 line", {{"proc/self/cgroup", "3:cpu:/box\n"}, {"sys/fs/cgroup/box/cpu.max", "200000 100000\n"}}, 0},
        {"the parent's quota is less",
         {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "500000 100000\n"}},
         3},
        {"the child's quota is less, the parent has none",
         {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/a/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}},
         4},
        {"a quota at the top of the tree",
         {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "700000 100000\n"}},
         2},
        {"the root cgroup", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3},
        {"cgroup v1 lines before the unified one",
         {{"proc/self/cgroup", "12:cpu,cpuacct:/other\n1:name=systemd:/other\n0::/box\n"},
          {"sys/fs/cgroup/box/cpu.max", "200000 100000\n"}},
         2},
        {"no line end after the cgroup or the quota",
         {{"proc/self/cgroup", "0::/box"}, {"sys/fs/cgroup/box/cpu.max", "300000 100000"}}, 3},
        {"a period past the largest long", {{"proc/self/cgroup", "0::/box\n"}, {"sys/fs/cgroup/box/cpu.max", "200000 99999999999999999999\n"}}, 0},
    };
    for (const auto& c : cases) {
        scratch_directory root;
        for (const file& f : c.files) {
            const std::string path = root / f.path;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            test::write_file(path, f.content);
        }
        grey::set_system_root(root.path.c_str());
        EXPECT_EQ(grey::cgroup_quota_cpus(), c.cpus) << c.name;
        // The quota lowers what the machine allows, never raises it.
        unsetenv("OMP_NUM_THREADS");
        unsetenv("GREY_THREADS");
        const long with_quota = grey::machine_threads();
        scratch_directory none;
        grey::set_system_root(none.path.c_str());
        const long without = grey::machine_threads();
        EXPECT_EQ(with_quota, c.cpus > 0 ? std::min(without, c.cpus) : without) << c.name;
        grey::set_system_root("");
    }
}

// A run started with standard input closed opens its first file on
// descriptor 0: the system's files are read there as on any other.
TEST(ThreadCounts, TheSystemFilesAreReadOnDescriptorZeroToo) {
    scratch_directory root;
    std::filesystem::create_directories(root / "proc/self");
    std::filesystem::create_directories(root / "sys/fs/cgroup/box");
    test::write_file(root / "proc/self/cgroup", "0::/box\n");
    test::write_file(root / "sys/fs/cgroup/box/cpu.max", "200000 100000\n");
    grey::set_system_root(root.path.c_str());
    const int input = ::dup(0);
    ::close(0);
    const long cpus = grey::cgroup_quota_cpus();
    ::dup2(input, 0);
    ::close(input);
    grey::set_system_root("");
    EXPECT_EQ(cpus, 2);
}

// The count rule on its own, without the host: what the machine allows, how
// busy it is, how much work there is and what the user asked for.
TEST(ThreadCounts, TheRuleTakesWhatTheCpusTheLoadAndTheWorkAllow) {
    constexpr long mega = grey::values_per_added_thread;
    constexpr long least = grey::least_values_per_share;
    const struct {
        const char* row;
        grey::thread_limits limits;  // allowed, online, quota, others running, wanted
        long values, expected;
    } rows[] = {
        {"a megapixel on an idle machine stays on one thread", {15, 15, 0, 0, 0}, 1026 * 1026, 1},
        {"just short of two threads' work", {15, 15, 0, 0, 0}, 2 * mega - 1, 1},
        {"two threads' work", {15, 15, 0, 0, 0}, 2 * mega, 2},
        {"a large image takes every CPU", {15, 15, 0, 0, 0}, 100 * mega, 15},
        {"others keep ten CPUs busy", {15, 15, 0, 10, 0}, 100 * mega, 5},
        {"others keep every CPU but one busy", {15, 15, 0, 14, 0}, 100 * mega, 1},
        {"more runnable than CPUs still leaves the run one", {15, 15, 0, 40, 0}, 100 * mega, 1},
        {"the affinity bounds the count", {4, 15, 0, 0, 0}, 100 * mega, 4},
        {"the quota bounds the count", {15, 15, 3, 0, 0}, 100 * mega, 3},
        {"the busy machine lowers the affinity's count", {8, 15, 0, 12, 0}, 100 * mega, 3},
        {"a count asked for holds on a megapixel", {15, 15, 0, 0, 8}, 1026 * 1026, 8},
        {"a count asked for holds on a busy machine", {15, 15, 0, 14, 8}, 100 * mega, 8},
        {"a count asked for stays within the affinity", {2, 15, 0, 0, 64}, 100 * mega, 2},
        {"a count asked for stays within the quota", {15, 15, 2, 0, 8}, 100 * mega, 2},
        {"a count asked for leaves no share below the least", {15, 15, 0, 0, 8}, 3 * least + 1, 3},
        {"work too small for two shares", {15, 15, 0, 0, 8}, 2 * least - 1, 1},
        {"nothing known of the machine", {0, 0, 0, 0, 0}, 100 * mega, 1},
    };
    for (const auto& r : rows) EXPECT_EQ(grey::threads_for(r.limits, r.values, least), r.expected) << r.row;
}

TEST(ThreadCounts, TheLoadIsTheRunnableCountOfLoadavgBesidesTheReader) {
    const struct {
        const char* text;
        long others;
    } rows[] = {
        {"0.50 0.40 0.30 3/250 1234\n", 2},
        {"28.14 28.52 27.00 19/296 9443\n", 18},
        {"0.00 0.00 0.00 1/100 5\n", 0},
        {"0.00 0.00 0.00 0/100 5\n", 0},
        {"0.00 0.00 0.00 -4/100 5\n", 0},
        {"  1.0  2.0  3.0   7/80 1", 6},
        {"0.50 0.40 0.30 x/250 1234", 0},
        {"0.50 0.40 0.30 3 1234", 0},
        {"0.50 0.40", 0},
        {"", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(grey::others_running_in_loadavg(r.text), r.others) << r.text;
}

// The rule met by the pieces of a run: the strips of a transfer are far
// smaller than the image, and are shared as the image pays for, once its
// matrix is noted; a megapixel on its own stays on one thread.
TEST(ThreadCounts, ThePiecesOfARunAreSharedAsItsLargestMatrixPays) {
    using grey::shares_for;
    constexpr long mega = grey::values_per_added_thread;
    constexpr long least = grey::least_values_per_share;
    const long strip_rows = 256, strip_width = 1024;  // a quarter of a megapixel: 16 shares of the least

    grey::set_thread_limits({15, 15, 0, 0, 0}, least);
    EXPECT_EQ(shares_for(1026, 1026), 1) << "a megapixel on an idle machine";
    EXPECT_EQ(shares_for(strip_width, strip_rows), 1) << "a strip before any matrix";
    {
        // The matrix of an image worth eight threads, as the reader makes it
        // before it moves the first strip.
        grey::image_matrix<float> u = nullptr;
        const long side = 2897;  // 2897 * 2897 is just above 8 * 2^20
        grey::alloc_matrix(&u, side, side);
        EXPECT_EQ(grey::work_threads(), 8);
        EXPECT_EQ(shares_for(strip_width, strip_rows), 4 * 8) << "a strip of an image worth eight threads";
        grey::disalloc_matrix(u, side, side);
    }
    grey::note_work_values(mega);  // a smaller matrix later lowers nothing
    EXPECT_EQ(grey::work_threads(), 8);

    grey::set_thread_limits({15, 15, 0, 14, 0}, least);
    grey::note_work_values(100 * mega);
    EXPECT_EQ(shares_for(4096, 4096), 1) << "every other CPU busy";

    grey::set_thread_limits({15, 15, 0, 14, 3}, least);
    EXPECT_EQ(shares_for(1026, 1026), 4 * 3) << "a count asked for, on a busy machine and a megapixel";

    grey::set_work_threads(1, least);
}

// The other structuring elements, through the runs shared out tile by tile
// and through the rectangle's two windows: the same bytes on every count of
// threads as on one, and where the workers' scratch is refused. With more
// threads the images are cut into more tiles, across and down, and the
// disk's and the line's reach crosses from one into the next.
TEST(ThreadCounts, EveryElementGivesTheBytesOfOneThread) {
    using namespace grey;
    const test::one_thread_after restore;
    const struct {
        long nx, ny;
    } sizes[] = {{250, 41}, {300, 290}, {40, 700}};
    for (const char* text : {"rectangle:7x3", "rectangle:1x81", "disk:9", "diamond:6", "line:41,30", "line:25,-70", "line:41,135"}) {
        structuring_element element;
        ASSERT_EQ(parse_element(text, &element), nullptr) << text;
        const std::vector<operation> operations = operations_by(element);
        for (const auto& size : sizes) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", test::pgm(size.nx, size.ny, scrambled_raster(size.nx, size.ny)));
            for (const operation& op : operations) {
                set_work_threads(1, least_values_per_share);
                const outcome alone = run_once(op, dir, size.nx, size.ny);
                expect_outcome_at_counts(op, dir, size.nx, size.ny, text, alone, test::thread_counts_beside_one());
            }
        }
    }
}

}  // namespace

namespace {

// Work of a few items worth sharing is shared one item a share, up to four
// shares a thread: two items already go to two threads, and two threads
// already share.
TEST(ThreadCounts, FewItemsAreSharedOneEach) {
    const test::one_thread_after restore;
    const struct {
        long threads, items, shares;
    } rows[] = {{4, 1, 1},     {4, 2, 2}, {4, 3, 3}, {4, 9, 9},    {4, 16, 16}, {4, 17, 16},
                {4, 1000, 16}, {2, 2, 2}, {2, 9, 8}, {2, 1000, 8}, {1, 1000, 1}};
    for (const auto& r : rows) {
        test::share_on(r.threads);
        EXPECT_EQ(grey::shares_for(r.items, 1000), r.shares) << r.items << " items on " << r.threads << " threads";
    }
}

}  // namespace

namespace {

// The scrambled raster with 0 and 255 at every seventh and eleventh pixel:
// the first and the last bin of the histogram filled in every share.
std::string raster_with_both_ends(long nx, long ny) {
    std::string raster = scrambled_raster(nx, ny);
    for (std::size_t k = 0; k < raster.size(); ++k) {
        if (k % 7 == 3) raster[k] = 0;
        if (k % 11 == 5) raster[k] = static_cast<char>(255);
    }
    return raster;
}

// On one CPU the calling thread finishes a small piece before any worker
// wakes, so the parts that participants 1 and above count, gather or scratch
// into would go unseen. Left to the workers alone, every share runs on one of
// them, and each operation still gives the bytes and statistics of one
// thread.
TEST(ThreadCounts, SharesLeftToTheWorkersGiveTheBytesOfOneThread) {
    using namespace grey;
    const test::one_thread_after restore;
    const struct {
        long nx, ny;
    } sizes[] = {{17, 33}, {250, 41}, {1000, 3}};
    const struct {
        const char* name;
        std::string (*raster)(long nx, long ny);
    } images[] = {{"scrambled", scrambled_raster}, {"both ends everywhere", raster_with_both_ends}};
    for (const auto& size : sizes) {
        for (const auto& image : images) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", test::pgm(size.nx, size.ny, image.raster(size.nx, size.ny)));
            for (long m : {1L, 3L}) {
                for (const operation& op : operations_at(m, m == 1)) {
                    set_shares_left_to_workers(false);
                    set_work_threads(1, least_values_per_share);
                    const outcome alone = run_once(op, dir, size.nx, size.ny);
                    set_shares_left_to_workers(true);
                    for (long threads : {3L}) {
                        test::share_on(threads);
                        const outcome shared = run_once(op, dir, size.nx, size.ny);
                        const std::string row = std::string(op.name) +
                                                (op.morphology ? ", m = " + std::to_string(m) : "") + " on " +
                                                std::to_string(size.nx) + " x " + std::to_string(size.ny) + ", " +
                                                image.name + ", " + test::threads_name(threads) + ", the workers alone";
                        EXPECT_EQ(first_difference(shared.file, alone.file), "") << row;
                        for (int k = 0; k < 4; ++k)
                            EXPECT_EQ(shared.statistics[k], alone.statistics[k]) << row << ", statistic " << k;
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// A slope across the rows, a ripple down the columns and a little noise:
// windows as wide as the image still meet different extremes in each row.
std::string sloped_raster(long nx, long ny) {
    std::string raster;
    unsigned state = 777;
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x) {
            state = state * 1103515245u + 12345u;
            raster.push_back(static_cast<char>(10 + x * 180 / nx + (y * 7) % 31 + (state >> 16) % 10));
        }
    return raster;
}

// The sweep of short rectangles down the image, taken on every image here:
// its bands of strips, with the rows about their edges copied first in
// place, against the blockwise form on one thread, on one thread and more,
// and where the workers' scratch is refused. The images give one strip, a
// few, and many, windows wider than the image, and strips cut short.
TEST(ThreadCounts, TheSweepOfShortRectanglesGivesTheBytesOfTheBlockwiseForm) {
    using namespace grey;
    const test::one_thread_after restore;
    struct sweep_everywhere {
        ~sweep_everywhere() { set_sweep_everywhere(false); }
    } after;
    const struct {
        long nx, ny;
    } sizes[] = {{250, 41}, {300, 290}, {40, 700}, {23, 1000}, {1000, 150}};
    // rectangle:2001x3 on 1000 columns: strips cut shorter to keep the ring small.
    for (const char* text : {"rectangle:41x3", "rectangle:61x7", "rectangle:201x17", "rectangle:2001x3"}) {
        structuring_element element;
        ASSERT_EQ(parse_element(text, &element), nullptr) << text;
        const std::vector<operation> operations = operations_by(element);
        for (const auto& size : sizes) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", test::pgm(size.nx, size.ny, sloped_raster(size.nx, size.ny)));
            for (const operation& op : operations) {
                set_sweep_everywhere(false);
                set_work_threads(1, least_values_per_share);
                const outcome blockwise = run_once(op, dir, size.nx, size.ny);
                set_sweep_everywhere(true);
                std::vector<long> counts = test::thread_counts_beside_one();
                counts.insert(counts.begin(), 1);
                expect_outcome_at_counts(op, dir, size.nx, size.ny, text, blockwise, counts);
            }
        }
    }
}

// The programs never touch the switches the tests use, so every kind of
// scratch must be had for the asking until a test refuses it: a refusal
// from the start would leave each run on the slower paths of one thread.
// A kind refused is refused alone, so that each fallback is met by itself.
TEST(ThreadCounts, NoScratchIsRefusedUntilATestSaysSo) {
    using namespace grey;
    const scratch_kind kinds[] = {worker_scratch_kind, participant_parts_kind, lanes_kind};
    for (scratch_kind kind : kinds) EXPECT_FALSE(refused_scratch(kind)) << kind;
    for (scratch_kind refused : kinds) {
        set_refused_scratch(refused);
        for (scratch_kind kind : kinds) EXPECT_EQ(refused_scratch(kind), kind == refused) << refused << ", " << kind;
    }
    set_refused_scratch(0);
}

// The load as the run reads it, from a loadavg under a root the test makes;
// a root without one gives no load.
TEST(ThreadCounts, TheLoadIsReadFromLoadavg) {
    scratch_directory root;
    std::filesystem::create_directories(root / "proc");
    test::write_file(root / "proc/loadavg", "0.50 0.40 0.30 5/250 1234\n");
    grey::set_system_root(root.path.c_str());
    const long busy = grey::others_running_now();
    scratch_directory none;
    grey::set_system_root(none.path.c_str());
    const long unknown = grey::others_running_now();
    grey::set_system_root("");
    EXPECT_EQ(busy, 4);
    EXPECT_EQ(unknown, 0);
}

// The count asked for by the two variables, on any number of CPUs: the
// less of the two, where each is a positive whole number at its start.
TEST(ThreadCounts, TheVariablesAskForTheLessOfTheirCounts) {
    const struct {
        const char *grey_threads, *omp_num_threads;  // nullptr: unset
        long wanted;
    } rows[] = {
        {nullptr, nullptr, 0}, {"3", nullptr, 3},  {nullptr, "4,2", 4}, {"6", "2", 2},   {"2", "6", 2},
        {"0", nullptr, 0},     {"-3", nullptr, 0}, {"x", nullptr, 0},   {"x", "5", 5},   {"7", "0", 7},
        {"1", "4", 1},
    };
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    };
    const std::optional<std::string> grey_before = saved("GREY_THREADS"), omp_before = saved("OMP_NUM_THREADS");
    for (const auto& r : rows) {
        set("GREY_THREADS", r.grey_threads);
        set("OMP_NUM_THREADS", r.omp_num_threads);
        EXPECT_EQ(grey::wanted_threads(), r.wanted) << (r.grey_threads ? r.grey_threads : "unset") << ", "
                                                    << (r.omp_num_threads ? r.omp_num_threads : "unset");
    }
    set("GREY_THREADS", grey_before ? grey_before->c_str() : nullptr);
    set("OMP_NUM_THREADS", omp_before ? omp_before->c_str() : nullptr);
}

}  // namespace
