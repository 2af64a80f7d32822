// Runs too large for memory: the planning of where the matrices go, and whole
// runs placed on disk by a small GREY_MEMORY, which must say and write the
// same as in memory, and leave nothing behind on any path.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/run_program.hpp"
#include "image/storage_plan.hpp"

namespace {

using grey::placement;
using grey::plan_storage;
using grey::storage_needs;
using grey::storage_room;
using test::read_file;
using test::run_program;
using test::scratch_directory;
using test::write_file;

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr std::size_t gib = std::size_t{1} << 30;
constexpr std::size_t none = SIZE_MAX;

TEST(StoragePlan, DecidesMemoryDiskOrRefusal) {
    struct plan_case {
        const char* name;
        storage_needs needs;
        storage_room room;  // memory, asked, address space, disk
        placement expected;
    };
    const plan_case cases[] = {
        {"fits memory", {8 * gib, 64 * mib}, {20 * gib, none, none, 0}, placement::memory},
        {"exactly the memory", {gib - mib, mib}, {gib, none, none, 0}, placement::memory},
        {"a byte past memory, disk holds it", {gib - mib + 1, mib}, {gib, none, none, gib}, placement::disk},
        {"a byte past memory, no disk", {gib - mib + 1, mib}, {gib, none, none, 0}, placement::refused},
        {"disk exactly the matrices", {32 * gib, 64 * mib}, {20 * gib, none, none, 32 * gib}, placement::disk},
        {"disk a byte short", {32 * gib, 64 * mib}, {20 * gib, none, none, 32 * gib - 1}, placement::refused},
        {"asked lowers memory", {8 * gib, 64 * mib}, {20 * gib, 4 * gib, none, 100 * gib}, placement::disk},
        {"asked above memory changes nothing", {8 * gib, 64 * mib}, {20 * gib, 40 * gib, none, 0}, placement::memory},
        {"asked 0 sends even a tiny run to disk", {4096, 4096}, {20 * gib, 0, none, gib}, placement::disk},
        {"working memory alone too much", {4096, 2 * gib}, {gib, none, none, 100 * gib}, placement::refused},
        {"address space too small for disk", {32 * gib, 64 * mib}, {20 * gib, none, 16 * gib, 100 * gib},
         placement::refused},
        {"address space holds the mapping", {32 * gib, 64 * mib}, {20 * gib, none, 33 * gib, 100 * gib},
         placement::disk},
        {"address space too small for memory", {8 * gib, 64 * mib}, {20 * gib, none, 8 * gib, 100 * gib},
         placement::refused},
        {"needs beyond a size", {none, 64 * mib}, {none, none, none, none}, placement::refused},
        {"sum wraps around", {none - 10, 64 * mib}, {none, none, none, none}, placement::refused},
    };
    for (const plan_case& c : cases)
        EXPECT_EQ(static_cast<int>(plan_storage(c.needs, c.room)), static_cast<int>(c.expected)) << c.name;
}

TEST(StoragePlan, KeepsTheLastMatricesOfARunOnDiskInMemory) {
    struct kept_case {
        const char* name;
        long count;
        std::size_t one;
        storage_needs needs;
        storage_room room;
        long expected;
    };
    const kept_case cases[] = {
        {"45000^2 contrast, 20 GB", 4, 8 * gib, {32 * gib, 64 * mib}, {18 * gib, none, none, 100 * gib}, 1},
        {"two thirds hold two", 4, 8 * gib, {32 * gib, 0}, {24 * gib, none, none, 100 * gib}, 2},
        {"a byte short of two", 4, 8 * gib, {32 * gib, 1}, {24 * gib, none, none, 100 * gib}, 1},
        {"never all of them", 3, gib, {3 * gib, 0}, {30 * gib, none, none, 100 * gib}, 2},
        {"one matrix stays on disk", 1, 30 * gib, {30 * gib, 0}, {18 * gib, none, none, 100 * gib}, 0},
        {"asked 0", 4, 4096, {4 * 4096, 4096}, {18 * gib, 0, none, 100 * gib}, 0},
        {"asked lowers it", 4, 8 * gib, {32 * gib, 0}, {24 * gib, 12 * gib, none, 100 * gib}, 1},
        {"working memory takes it all", 4, gib, {4 * gib, 20 * gib}, {24 * gib, none, none, 100 * gib}, 0},
    };
    for (const kept_case& c : cases)
        EXPECT_EQ(grey::matrices_kept_in_memory(c.count, c.one, c.needs, c.room), c.expected) << c.name;
}

TEST(StoragePlan, ReadsTheSizeTheUserAsks) {
    struct size_case {
        const char* text;
        std::size_t expected;
    };
    const size_case cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"512k", 512 * 1024},
        {"64M", 64 * mib},
        {"8G", 8 * gib},
        {"2t", 2048 * gib},
        {"18446744073709551615", SIZE_MAX},
        {"18446744073709551616", none},  // past a size
        {"17179869184G", none},          // 2^64 bytes
        {"", none},
        {"-1", none},
        {" 5", none},
        {"5 ", none},
        {"1.5G", none},
        {"8GB", none},
        {"G", none},
        {"12x", none},
    };
    for (const size_case& c : cases) EXPECT_EQ(grey::memory_size_in(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(grey::memory_size_in(nullptr), none);
}

TEST(StoragePlan, FindsMemAvailable) {
    EXPECT_EQ(grey::available_in_meminfo("MemTotal:       24000000 kB\nMemFree:         1000 kB\n"
                                         "MemAvailable:   20000000 kB\nBuffers: 5 kB\n"),
              std::size_t{20000000} * 1024);
    EXPECT_EQ(grey::available_in_meminfo("MemAvailable: 7 kB\n"), 7 * 1024u);
    EXPECT_EQ(grey::available_in_meminfo("MemTotal: 100 kB\nMemFree: 50 kB\n"), none);
    EXPECT_EQ(grey::available_in_meminfo("XMemAvailable: 7 kB\n"), none);
    EXPECT_EQ(grey::available_in_meminfo("MemAvailable: kB\n"), none);
}

TEST(StoragePlan, CountsTheMatricesAndTheirPointers) {
    EXPECT_EQ(grey::matrices_bytes(4, 45002, 45002, sizeof(float)), 4 * (45002UL * 45002 * 4 + 45002 * sizeof(void*)));
    EXPECT_EQ(grey::matrices_bytes(1, 3, 3, sizeof(double)), 9 * 8 + 3 * sizeof(void*));
    EXPECT_EQ(grey::matrices_bytes(1, 0, 3, sizeof(double)), 0u);
    EXPECT_EQ(grey::matrices_bytes(2, 1L << 40, 1L << 40, sizeof(double)), none);
    // The working memory grows with the threads and the longer side, not
    // with the area.
    EXPECT_LT(grey::working_bytes(45002, 45002, 4, 15), gib);
    EXPECT_GT(grey::working_bytes(45002, 45002, 4, 15), grey::working_bytes(45002, 45002, 4, 1));
    EXPECT_GT(grey::working_bytes(90002, 12, 4, 1), grey::working_bytes(12, 12, 4, 1));
}

// The memory room of a system laid out in a directory: MemAvailable, and
// the cgroups of both versions with their limits and their use.
TEST(StoragePlan, TakesTheLeastOfMemAvailableAndTheCgroups) {
    scratch_directory root;
    auto put = [&](const std::string& path, const std::string& text) {
        const std::string full = root / path;
        ASSERT_EQ(std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()), 0);
        write_file(full, text);
    };
    struct room_case {
        const char* name;
        std::string cgroup;  // /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files;
        std::size_t expected;
    };
    const std::size_t available = 15 * gib;  // 16 GiB in meminfo, a sixteenth kept back
    const room_case cases[] = {
        {"no cgroup", "", {}, available},
        {"v2 without a limit", "0::/a/b\n", {{"sys/fs/cgroup/a/b/memory.max", "max\n"}}, available},
        {"v2 limit less use",
         "0::/a/b\n",
         {{"sys/fs/cgroup/a/b/memory.max", "4294967296\n"}, {"sys/fs/cgroup/a/b/memory.current", "1073741824\n"}},
         3 * gib},
        {"v2 parent binds",
         "0::/a/b\n",
         {{"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/a/memory.current", "1073741824\n"}},
         gib},
        {"v2 use past the limit", "0::/x\n",
         {{"sys/fs/cgroup/x/memory.max", "1000\n"}, {"sys/fs/cgroup/x/memory.current", "5000\n"}}, 0},
        {"v1 limit less use",
         "12:cpu,cpuacct:/c\n11:memory:/m\n",
         {{"sys/fs/cgroup/memory/m/memory.limit_in_bytes", "8589934592\n"},
          {"sys/fs/cgroup/memory/m/memory.usage_in_bytes", "1073741824\n"}},
         7 * gib},
        {"v1 among other controllers", "3:blkio,memory:/m\n",
         {{"sys/fs/cgroup/memory/m/memory.limit_in_bytes", "1073741824\n"}}, gib},
        {"limit above MemAvailable", "0::/big\n", {{"sys/fs/cgroup/big/memory.max", "68719476736\n"}}, available},
    };
    for (const room_case& c : cases) {
        ASSERT_EQ(std::system(("rm -rf '" + root.path + "'/* && mkdir -p '" + root.path + "'").c_str()), 0);
        put("proc/meminfo", "MemTotal: 24000000 kB\nMemAvailable: 16777216 kB\n");
        put("proc/self/cgroup", c.cgroup);
        for (const auto& [path, text] : c.files) put(path, text);
        grey::set_storage_root(root.path.c_str());
        EXPECT_EQ(grey::storage_room_now().memory, c.expected) << c.name;
    }
    grey::set_storage_root("");
}

// Every operation of both programs, on a few odd shapes.
struct program_run {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;  // before the input and output
};

std::vector<program_run> every_operation() {
    std::vector<program_run> runs;
    for (const char* op : {"dilation", "erosion", "opening", "closing", "white-top-hat", "black-top-hat",
                           "selfdual-top-hat"})
        for (const char* m : {"1", "3"}) runs.push_back({std::string(op) + " m " + m, GORSEL_EXECUTABLE, {op, "-m", m, "-s"}});
    runs.push_back({"contrast-enhancement", GORSEL_EXECUTABLE, {"contrast-enhancement", "-m", "2", "-f", "0.7", "-s"}});
    runs.push_back({"rescale", TAVIN_EXECUTABLE, {"rescale", "-a", "-1.5", "-b", "300"}});
    runs.push_back({"gamma", TAVIN_EXECUTABLE, {"gamma", "-g", "2.2"}});
    runs.push_back({"equalize", TAVIN_EXECUTABLE, {"equalize"}});
    return runs;
}

// An image of noise with a few flat runs, the same every time.
std::string noise_image(long nx, long ny) {
    std::string raster;
    std::uint32_t state = static_cast<std::uint32_t>(nx * 7919 + ny);
    for (long k = 0; k < nx * ny; ++k) {
        state = state * 1664525u + 1013904223u;
        raster.push_back(static_cast<char>((k / 5) % 3 == 0 ? 200 : state >> 24));
    }
    return test::pgm(nx, ny, raster);
}

// The program through env(1), with these variables set.
test::run_result run_with(const std::vector<std::string>& variables, const program_run& r,
                          const std::vector<std::string>& files, test::run_options options = {}) {
    options.arguments = variables;
    options.arguments.push_back(r.program);
    options.arguments.insert(options.arguments.end(), r.arguments.begin(), r.arguments.end());
    options.arguments.insert(options.arguments.end(), files.begin(), files.end());
    options.capture_errors = true;
    return run_program("/usr/bin/env", options);
}

TEST(OutOfCore, RunOnDiskSaysAndWritesWhatMemoryDoes) {
    scratch_directory dir;
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    const std::pair<long, long> shapes[] = {{1, 1}, {2, 37}, {61, 3}, {129, 70}};
    for (const auto& [nx, ny] : shapes) {
        const std::string input = dir / "in.pgm";
        write_file(input, noise_image(nx, ny));
        for (const program_run& r : every_operation()) {
            const std::string what = r.name + " on " + std::to_string(nx) + "x" + std::to_string(ny);
            const test::run_result in_memory = run_with({}, r, {input, dir / "memory.pgm"});
            const test::run_result on_disk =
                run_with({"GREY_MEMORY=0", "TMPDIR=" + storage}, r, {input, dir / "disk.pgm"});
            ASSERT_EQ(in_memory.exit_status, 0) << what << in_memory.errors;
            EXPECT_EQ(on_disk.exit_status, 0) << what << on_disk.errors;
            EXPECT_EQ(on_disk.output, in_memory.output) << what;
            EXPECT_EQ(on_disk.errors, in_memory.errors) << what;
            EXPECT_EQ(read_file(dir / "disk.pgm"), read_file(dir / "memory.pgm")) << what;
            EXPECT_TRUE(test::directory_entries(storage).empty()) << what;
            // That run was on disk: without a place for its storage it
            // cannot be made.
            const test::run_result nowhere =
                run_with({"GREY_MEMORY=0", "TMPDIR=" + dir / "missing"}, r, {input, dir / "nowhere.pgm"});
            EXPECT_EQ(nowhere.exit_status, 1) << what;
            EXPECT_FALSE(test::file_exists(dir / "nowhere.pgm")) << what;
        }
    }
}

// The dialogues read the image before the operation is chosen; on disk they
// say and write what they do in memory, and without room on disk they end
// with the exhaustion line where the image is read.
TEST(OutOfCore, DialoguesOnDisk) {
    scratch_directory dir;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(77, 41));
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    struct dialogue_case {
        const char* name;
        std::string program;
        std::string answers;  // between the input name and the output name
    };
    const dialogue_case cases[] = {
        {"gorsel contrast", GORSEL_EXECUTABLE, "7\n2\n0.5\n"},
        {"gorsel dilation", GORSEL_EXECUTABLE, "0\n1\n"},
        {"tavin gamma", TAVIN_EXECUTABLE, "1\n0.4\n"},
    };
    for (const dialogue_case& c : cases) {
        auto dialogue = [&](const std::vector<std::string>& variables, const std::string& output) {
            return run_with(variables, {c.name, c.program, {}}, {},
                            test::run_options{.answers = input + "\n" + c.answers + output + "\n"});
        };
        const test::run_result in_memory = dialogue({}, dir / "memory.pgm");
        const test::run_result on_disk = dialogue({"GREY_MEMORY=0", "TMPDIR=" + storage}, dir / "memory.pgm.disk");
        ASSERT_EQ(in_memory.exit_status, 0) << c.name;
        EXPECT_EQ(on_disk.exit_status, 0) << c.name;
        std::string expected = in_memory.output;
        const std::string name = dir / "memory.pgm";
        expected.replace(expected.rfind(name), name.size(), name + ".disk");
        EXPECT_EQ(on_disk.output, expected) << c.name;
        EXPECT_EQ(read_file(dir / "memory.pgm.disk"), read_file(dir / "memory.pgm")) << c.name;
        const test::run_result nowhere = dialogue({"GREY_MEMORY=0", "TMPDIR=" + dir / "missing"}, dir / "nowhere.pgm");
        EXPECT_EQ(nowhere.exit_status, 1) << c.name;
        EXPECT_TRUE(test::ends_with(nowhere.output, "alloc_matrix: not enough storage available\n")) << nowhere.output;
        EXPECT_EQ(nowhere.output.find("output image:"), std::string::npos) << c.name;  // before the questions
        EXPECT_FALSE(test::file_exists(dir / "nowhere.pgm"));
    }
}

// Each operation is planned for the matrices it holds at once: with exactly
// their bytes and the working memory allowed, the run stays in memory (and
// needs no storage directory); with a byte less, it goes to disk, which is
// missing here.
TEST(OutOfCore, EachOperationIsPlannedForWhatItHolds) {
    scratch_directory dir;
    const long nx = 50, ny = 40;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(nx, ny));
    const long threads = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    struct held_case {
        program_run run;
        long matrices;
        std::size_t element_size;
    };
    const held_case cases[] = {
        {{"dilation", GORSEL_EXECUTABLE, {"dilation", "-m", "1"}}, 1, sizeof(float)},
        {{"erosion", GORSEL_EXECUTABLE, {"erosion", "-m", "1"}}, 1, sizeof(float)},
        {{"opening", GORSEL_EXECUTABLE, {"opening", "-m", "1"}}, 1, sizeof(float)},
        {{"closing", GORSEL_EXECUTABLE, {"closing", "-m", "1"}}, 1, sizeof(float)},
        {{"white top hat", GORSEL_EXECUTABLE, {"white-top-hat", "-m", "1"}}, 2, sizeof(float)},
        {{"black top hat", GORSEL_EXECUTABLE, {"black-top-hat", "-m", "1"}}, 2, sizeof(float)},
        {{"selfdual top hat", GORSEL_EXECUTABLE, {"selfdual-top-hat", "-m", "1"}}, 3, sizeof(float)},
        {{"contrast", GORSEL_EXECUTABLE, {"contrast-enhancement", "-m", "1", "-f", "1"}}, 3, sizeof(float)},
        // tavin holds the samples as read, two bytes each at every depth.
        {{"gamma", TAVIN_EXECUTABLE, {"gamma", "-g", "2"}}, 1, sizeof(std::uint16_t)},
        {{"equalize", TAVIN_EXECUTABLE, {"equalize"}}, 1, sizeof(std::uint16_t)},
    };
    for (const held_case& c : cases) {
        const std::size_t budget = grey::matrices_bytes(c.matrices, nx + 2, ny + 2, c.element_size) +
                                   grey::working_bytes(nx + 2, ny + 2, c.element_size, threads);
        const std::string missing = "TMPDIR=" + dir / "missing";
        const test::run_result fits =
            run_with({"GREY_MEMORY=" + std::to_string(budget), missing}, c.run, {input, dir / "fits.pgm"});
        EXPECT_EQ(fits.exit_status, 0) << c.run.name << fits.errors;
        const test::run_result short_by_one =
            run_with({"GREY_MEMORY=" + std::to_string(budget - 1), missing}, c.run, {input, dir / "short.pgm"});
        EXPECT_EQ(short_by_one.exit_status, 1) << c.run.name;
    }
}

// A budget that holds the scratch of a composition but not the run: the
// image and the results on disk, the scratch in memory, the same bytes.
TEST(OutOfCore, ScratchInMemoryBesideMatricesOnDisk) {
    scratch_directory dir;
    const long nx = 4501, ny = 4499;  // a matrix above two thirds of the working memory
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(nx, ny));
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    const long threads = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    const std::size_t one = grey::matrices_bytes(1, nx + 2, ny + 2, sizeof(float));
    const storage_needs needs{3 * one, grey::working_bytes(nx + 2, ny + 2, sizeof(float), threads)};
    // Two thirds of the budget hold the working memory and one matrix and a half.
    const std::size_t budget = (needs.working + one + one / 2) / 2 * 3 + 4096;
    const storage_room room{SIZE_MAX, budget, SIZE_MAX, SIZE_MAX};
    if (plan_storage(needs, room) != placement::disk)
        GTEST_SKIP() << "the working memory of " << threads << " threads (" << needs.working << " bytes) outweighs the matrices (" << one << " bytes each)";
    ASSERT_EQ(grey::matrices_kept_in_memory(3, one, needs, room), 1);
    const program_run r{"contrast", GORSEL_EXECUTABLE, {"contrast-enhancement", "-m", "3", "-f", "1.5", "-s"}};
    const test::run_result in_memory = run_with({}, r, {input, dir / "memory.pgm"});
    const std::string asked = "GREY_MEMORY=" + std::to_string(budget);
    const test::run_result mixed = run_with({asked, "TMPDIR=" + storage}, r, {input, dir / "mixed.pgm"});
    ASSERT_EQ(in_memory.exit_status, 0);
    EXPECT_EQ(mixed.exit_status, 0) << mixed.errors;
    EXPECT_EQ(mixed.errors, in_memory.errors);
    EXPECT_EQ(read_file(dir / "mixed.pgm"), read_file(dir / "memory.pgm"));
    EXPECT_EQ(run_with({asked, "TMPDIR=" + dir / "missing"}, r, {input, dir / "nowhere.pgm"}).exit_status, 1);
    // The image and the opening on disk; the closing, the last matrix asked
    // for, not.
    if (!test::file_exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace to count the files";
    const program_run traced{r.name, "/usr/bin/strace", {"-f", "-o", dir / "calls", "-e", "trace=fallocate", r.program}};
    program_run with_arguments = traced;
    with_arguments.arguments.insert(with_arguments.arguments.end(), r.arguments.begin(), r.arguments.end());
    ASSERT_EQ(run_with({asked, "TMPDIR=" + storage, "ASAN_OPTIONS=detect_leaks=0"}, with_arguments,
                       {input, dir / "traced.pgm"})
                  .exit_status,
              0);
    const std::string calls = read_file(dir / "calls");
    long files = 0;
    for (std::size_t at = 0; (at = calls.find("fallocate(", at)) != std::string::npos; ++at) ++files;
    EXPECT_EQ(files, 2) << calls;
}

// The storage's directory missing, not writable, or full: the exhaustion
// line, status 1, no output, nothing left in it.
TEST(OutOfCore, NoRoomForTheStorageIsExhaustion) {
    scratch_directory dir;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(300, 200));  // 240 KB of floats a matrix
    const program_run runs[] = {{"dilation", GORSEL_EXECUTABLE, {"dilation", "-m", "2"}},
                                {"contrast", GORSEL_EXECUTABLE, {"contrast-enhancement", "-m", "2", "-f", "2"}},
                                {"gamma", TAVIN_EXECUTABLE, {"gamma", "-g", "0.5"}}};
    const std::string unwritable = dir / "unwritable";
    ASSERT_EQ(mkdir(unwritable.c_str(), 0500), 0);
    for (const program_run& r : runs) {
        const std::string line = std::string(r.program == GORSEL_EXECUTABLE ? "gorsel" : "tavin") +
                                 ": alloc_matrix: not enough storage available\n";
        for (const std::string& tmpdir : {dir / "missing", unwritable, input}) {
            test::run_options options;
            options.obey_permissions = true;
            const test::run_result got =
                run_with({"GREY_MEMORY=1M", "TMPDIR=" + tmpdir}, r, {input, dir / "out.pgm"}, options);
            EXPECT_EQ(got.exit_status, 1) << r.name << " in " << tmpdir;
            EXPECT_EQ(got.errors, line) << r.name << " in " << tmpdir;
            EXPECT_EQ(got.output, "") << r.name;
            EXPECT_FALSE(test::file_exists(dir / "out.pgm")) << r.name << " in " << tmpdir;
        }
        EXPECT_TRUE(test::directory_entries(unwritable).empty());
    }
}

// A file system of its own, mounted in a namespace of the run's own:
// `options` ("size=64k", "nr_inodes=2") decide how little it holds.
void expect_full_storage(const char* options, const program_run& r, const std::string& line) {
    scratch_directory dir;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(300, 200));
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    std::string command = "mount -t tmpfs -o " + std::string(options) + " none '" + storage + "' || exit 99; GREY_MEMORY=1M TMPDIR='" +
                          storage + "' '" + r.program + "'";
    for (const std::string& word : r.arguments) command += " '" + word + "'";
    command += " '" + input + "' '" + dir / "out.pgm" + "' 2>&1; echo \"status $?\"; ls -A '" + storage + "'";
    test::run_options o;
    o.arguments = {"-rm", "sh", "-c", command};
    const test::run_result got = run_program("/usr/bin/unshare", o);
    if (got.exit_status == 99 || got.exit_status == 127 || got.exit_status == 1)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << got.output;
    EXPECT_EQ(got.output, line + "status 1\n") << r.name << " with " << options;
    EXPECT_FALSE(test::file_exists(dir / "out.pgm"));
}

TEST(OutOfCore, FullStorageIsExhaustion) {
    const program_run runs[] = {{"closing", GORSEL_EXECUTABLE, {"closing", "-m", "1"}},
                                {"equalize", TAVIN_EXECUTABLE, {"equalize"}}};
    for (const program_run& r : runs) {
        const std::string line = std::string(r.program == GORSEL_EXECUTABLE ? "gorsel" : "tavin") +
                                 ": alloc_matrix: not enough storage available\n";
        // Too small for the matrix: found when the run is planned.
        expect_full_storage("size=64k", r, line);
        // Room for the bytes, none for a file: found when it is made.
        expect_full_storage("size=16m,nr_inodes=1", r, line);
    }
}

// A disk that fills, or a quota spent, after the run was planned: the
// reservation of the file's blocks fails, told by strace(1) to fail.
TEST(OutOfCore, ReservationRefusedIsExhaustion) {
    if (!test::file_exists("/usr/bin/strace")) GTEST_SKIP() << "no /usr/bin/strace to make the reservation fail";
    scratch_directory dir;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(40, 30));
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    const program_run runs[] = {{"selfdual", GORSEL_EXECUTABLE, {"selfdual-top-hat", "-m", "1"}},
                                {"gamma", TAVIN_EXECUTABLE, {"gamma", "-g", "3"}}};
    for (const program_run& r : runs)
        for (const char* error : {"ENOSPC", "EDQUOT"}) {
            // The third reservation fails, in the middle of the operation,
            // where there is one; tavin has only one.
            const char* which = r.program == GORSEL_EXECUTABLE ? "3" : "1";
            program_run traced{r.name, "/usr/bin/strace", {"-f", "-o", "/dev/null", "-e",
                                                          std::string("inject=fallocate:error=") + error + ":when=" + which,
                                                          r.program}};
            traced.arguments.insert(traced.arguments.end(), r.arguments.begin(), r.arguments.end());
            // The leak checker of a sanitized build cannot run under a tracer.
            const test::run_result got = run_with({"GREY_MEMORY=0", "TMPDIR=" + storage, "ASAN_OPTIONS=detect_leaks=0"},
                                                  traced, {input, dir / "out.pgm"});
            const std::string line = std::string(r.program == GORSEL_EXECUTABLE ? "gorsel" : "tavin") +
                                     ": alloc_matrix: not enough storage available\n";
            EXPECT_EQ(got.exit_status, 1) << r.name << " " << error << got.errors;
            EXPECT_EQ(got.errors, line) << r.name << " " << error;
            EXPECT_FALSE(test::file_exists(dir / "out.pgm"));
            EXPECT_TRUE(test::directory_entries(storage).empty());
        }
}

// A signal that ends a run on disk, before the first write of its output, leaves
// neither the storage nor the output; SIGKILL, which no program can answer,
// leaves no storage either, since it never had a name.
TEST(OutOfCore, SignalLeavesNothing) {
    scratch_directory dir;
    const std::string input = dir / "in.pgm";
    write_file(input, noise_image(700, 600));
    const std::string storage = dir / "storage";
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    const program_run runs[] = {
        {"white top hat", GORSEL_INTERRUPTED_EXECUTABLE, {"white-top-hat", "-m", "2"}},
        {"rescale", TAVIN_INTERRUPTED_EXECUTABLE, {"rescale", "-a", "2", "-b", "1"}},
    };
    for (const program_run& r : runs)
        for (int s : {SIGTERM, SIGINT, SIGKILL}) {
            const std::string output = dir / "out/result.pgm";
            ASSERT_EQ(std::system(("rm -rf '" + dir / "out" + "' && mkdir '" + dir / "out" + "'").c_str()), 0);
            const test::run_result got = run_with(
                {"GREY_MEMORY=0", "TMPDIR=" + storage, "INTERRUPTING_SIGNAL=" + std::to_string(s) + " 1"}, r,
                {input, output});
            EXPECT_EQ(got.signal, s) << r.name << got.errors;
            EXPECT_TRUE(test::directory_entries(storage).empty()) << r.name << " signal " << s;
            if (s != SIGKILL) {
                EXPECT_TRUE(test::directory_entries(dir / "out").empty()) << r.name << " signal " << s;
            }
        }
}

}  // namespace
