// Every operation of both programs gives the same bytes and the same
// statistics on any number of threads as on one: the image is read, changed
// and written in-process with the work shared out over 2, 3 and 8 threads,
// down to shares of a single value, so that even these small images are
// cut at every place the sharing can cut them.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "analyse.hpp"
#include "byte_policy.hpp"
#include "grey_tables.hpp"
#include "image_matrix.hpp"
#include "operators.hpp"
#include "pgm.hpp"
#include "shared_work.hpp"
#include "test_files.hpp"
#include "thread_count.hpp"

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

struct outcome {
    std::string file;
    float statistics[4] = {};
};

// A gorsel operation, or a tavin transformation (its table then applied).
struct operation {
    const char* name;
    std::function<void(long nx, long ny, grey::image_matrix<float> u)> morphology;
    std::function<void(long nx, long ny, grey::image_matrix<double> u, grey::grey_table table)> table;
};

outcome run_once(const operation& op, const scratch_directory& dir, long nx, long ny) {
    outcome result;
    std::string why;
    long width = 0, height = 0;
    if (op.morphology) {
        grey::image_matrix<float> u = nullptr;
        EXPECT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &width, &height, &why)) << why;
        op.morphology(nx, ny, u);
        float* s = result.statistics;
        grey::analyse(u, nx, ny, &s[0], &s[1], &s[2], &s[3]);
        EXPECT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "out.pgm", {}, u, nx, ny, &why))) << why;
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    } else {
        grey::image_matrix<double> u = nullptr;
        EXPECT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &width, &height, &why)) << why;
        grey::grey_table table = nullptr;
        grey::alloc_vector(&table, 256);
        op.table(nx, ny, u, table);
        grey::apply_table(u, nx, ny, table);
        EXPECT_TRUE((grey::write_pgm<double, grey::wrapping_conversion>(dir / "out.pgm", {}, u, nx, ny, &why))) << why;
        grey::disalloc_vector(table, 256);
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    }
    result.file = test::read_file(dir / "out.pgm");
    return result;
}

TEST(ThreadCounts, EveryOperationGivesTheBytesOfOneThread) {
    using namespace grey;
    const long m = 2;
    const operation operations[] = {
        {"dilation", [&](long nx, long ny, image_matrix<float> u) { dilation(nx, ny, m, u); }, {}},
        {"erosion", [&](long nx, long ny, image_matrix<float> u) { erosion(nx, ny, m, u); }, {}},
        {"closing", [&](long nx, long ny, image_matrix<float> u) { closing(nx, ny, m, u); }, {}},
        {"opening", [&](long nx, long ny, image_matrix<float> u) { opening(nx, ny, m, u); }, {}},
        {"white top hat", [&](long nx, long ny, image_matrix<float> u) { white_top_hat(nx, ny, m, u); }, {}},
        {"black top hat", [&](long nx, long ny, image_matrix<float> u) { black_top_hat(nx, ny, m, u); }, {}},
        {"selfdual top hat", [&](long nx, long ny, image_matrix<float> u) { selfdual_top_hat(nx, ny, m, u); }, {}},
        {"contrast enhancement",
         [&](long nx, long ny, image_matrix<float> u) { contrast_enhancement(nx, ny, m, 0.7f, u); }, {}},
        {"affine rescaling", {},
         [](long nx, long ny, image_matrix<double> u, grey_table t) { rescale(u, nx, ny, -20.5, 300.25, t); }},
        {"gamma correction", {}, [](long, long, image_matrix<double>, grey_table t) { gamma_correct(2.2, t); }},
        {"histogram equalization", {},
         [](long nx, long ny, image_matrix<double> u, grey_table t) { hist_equal(u, nx, ny, t); }},
    };
    // One column, one row, small and odd, wide and flat, and tall enough for
    // the pass along the rows to run in several strips; the last is wide
    // enough for strip buffers of their own, so that with threads the reader
    // and the writer move one strip while reading or writing another (three
    // strips, the last one short).
    const struct {
        long nx, ny;
    } sizes[] = {{1, 301}, {301, 1}, {17, 33}, {1000, 3}, {40, 300}, {1100, 600}};

    for (const auto& size : sizes) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", test::pgm(size.nx, size.ny, scrambled_raster(size.nx, size.ny)));
        for (const operation& op : operations) {
            set_work_threads(1, least_values_per_share);
            const outcome alone = run_once(op, dir, size.nx, size.ny);
            for (long threads : {2L, 3L, 8L}) {
                set_work_threads(threads, 1);
                const outcome shared = run_once(op, dir, size.nx, size.ny);
                const std::string row = std::string(op.name) + " on " + std::to_string(size.nx) + " x " +
                                        std::to_string(size.ny) + ", " + std::to_string(threads) + " threads";
                EXPECT_EQ(shared.file, alone.file) << row;
                for (int k = 0; k < 4; ++k) EXPECT_EQ(shared.statistics[k], alone.statistics[k]) << row << ", statistic " << k;
            }
        }
    }
    set_work_threads(1, least_values_per_share);
}

// The threads a run takes: the CPUs it may run on, lowered by either variable.
TEST(ThreadCounts, TheAffinityAndTheVariablesSetTheCount) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "the test process may run on one CPU only";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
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
    // A cgroup quota below two CPUs would lower the first count too.
    EXPECT_LE(on_two, 2);
    EXPECT_GE(on_two, 1);
    EXPECT_EQ(lowered, 1);
    EXPECT_EQ(not_raised, on_two);
    EXPECT_EQ(by_openmp, 1);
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

}  // namespace
