// The limits a run reads once, at its first work worth sharing, through a
// system root the test makes: a run that asks for no count takes the CPUs
// that others leave it. Each case runs in a child process that reads the
// limits for the first time, on every CPU it may have, so that the load has
// a count to lower even where the suite is pinned to one.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_files.hpp"
#include "threads/shared_work.hpp"
#include "threads/thread_count.hpp"

namespace {

// The count of threads a child takes for a large image, with `loadavg` as
// the system's and the environment's counts unset; 0 where the child has
// one CPU only, -1 where it could not run.
long threads_of_a_run(const std::string& loadavg) {
    test::scratch_directory root;
    std::filesystem::create_directories(root / "proc");
    test::write_file(root / "proc/loadavg", loadavg);
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
        if (::sched_setaffinity(0, sizeof every, &every) != 0 || ::sched_getaffinity(0, sizeof every, &every) != 0)
            ::_exit(100);
        if (CPU_COUNT(&every) < 2) ::_exit(0);
        ::unsetenv("GREY_THREADS");
        ::unsetenv("OMP_NUM_THREADS");
        grey::set_system_root(root.path.c_str());
        grey::note_work_values(100 * grey::values_per_added_thread);
        ::_exit(static_cast<int>(std::min(grey::work_threads(), 99L)));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
        return -1;
    return WEXITSTATUS(status);
}

TEST(RunLimits, TheLoadLowersTheCountOfARunThatAsksForNone) {
    const long idle = threads_of_a_run("0.00 0.00 0.00 1/300 4242\n");
    if (idle == 0) GTEST_SKIP() << "one CPU: no count for the load to lower";
    EXPECT_GE(idle, 2) << "an idle machine";
    EXPECT_EQ(threads_of_a_run("900.00 900.00 900.00 1000/2000 4242\n"), 1) << "every CPU busy";
}

}  // namespace
