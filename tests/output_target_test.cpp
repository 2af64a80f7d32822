// Where an output name leads, decided in the process itself: here it has
// threads of its own, as the programs have their workers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "safe_output/output_target.hpp"
#include "tests/test_files.hpp"

namespace {

// The descriptor directory of any thread of this process lists the same
// descriptors as the process's own, so a name through it means the
// descriptor, not the file behind it.
TEST(OutputTarget, EveryThreadsDescriptorDirectoryMeansTheDescriptor) {
    std::atomic<long> worker{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        worker = syscall(SYS_gettid);
        while (!done) std::this_thread::yield();
    });
    while (worker == 0) std::this_thread::yield();
    const std::string pid = std::to_string(getpid()), tid = std::to_string(worker.load());
    for (const std::string& name : {"/proc/self/task/" + tid + "/fd/1", "/proc/" + pid + "/task/" + tid + "/fd/1",
                                    "/proc/self/task/" + pid + "/fd/1"}) {
        grey::output_target target;
        std::string why;
        ASSERT_TRUE(grey::find_output_target(name, &target, &why)) << name << ": " << why;
        EXPECT_EQ(target.way, grey::output_way::descriptor) << name;
        EXPECT_EQ(target.descriptor, 1) << name;
    }
    done = true;
    thread.join();
}

}  // namespace

// Every digit counts in a descriptor's number, through either spelling of
// the directory; descriptor 0 is one too (here open for writing in place of
// standard input, which comes back after).
TEST(OutputTarget, EveryDigitOfADescriptorsNumberCounts) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const int input = dup(0);
    for (const int number : {0, 10, 23, 45, 67, 89}) {
        ASSERT_EQ(dup2(null, number), number);
        for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::string name = folder + std::to_string(number);
            grey::output_target target;
            std::string why;
            ASSERT_TRUE(grey::find_output_target(name, &target, &why)) << name << ": " << why;
            EXPECT_EQ(target.way, grey::output_way::descriptor) << name;
            EXPECT_EQ(target.descriptor, number) << name;
        }
        close(number);
    }
    if (input >= 0) {
        dup2(input, 0);
        close(input);
    }
    close(null);
}

// A descriptor open for reading only, whose flags are all 0, is a
// descriptor all the same: the write then fails where the writer says why.
TEST(OutputTarget, ADescriptorOpenOnlyForReadingIsTheDescriptor) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (fcntl(ends[0], F_GETFL) != O_RDONLY) {
        close(ends[0]);
        close(ends[1]);
        GTEST_SKIP() << "the read end of a pipe has flags besides O_RDONLY here";
    }
    for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string name = folder + std::to_string(ends[0]);
        grey::output_target target;
        std::string why;
        ASSERT_TRUE(grey::find_output_target(name, &target, &why)) << name << ": " << why;
        EXPECT_EQ(target.way, grey::output_way::descriptor) << name;
        EXPECT_EQ(target.descriptor, ends[0]) << name;
    }
    close(ends[0]);
    close(ends[1]);
}

// Only digits make a descriptor's number, and only one an int holds: any
// other name in the descriptor directory is a new file there, as a name in
// any folder is, never a descriptor whose number its bytes would spell.
TEST(OutputTarget, ANameOfOtherBytesThereIsNoDescriptor) {
    for (const std::string name : {"/dev/fd/1x", "/dev/fd/x1", "/proc/self/fd/2:", "/dev/fd/2147483648"}) {
        grey::output_target target;
        std::string why;
        ASSERT_TRUE(grey::find_output_target(name, &target, &why)) << name << ": " << why;
        EXPECT_EQ(target.way, grey::output_way::file) << name;
        EXPECT_FALSE(target.exists) << name;
        EXPECT_EQ(target.descriptor, -1) << name;
        if (target.directory >= 0) close(target.directory);
    }
}

// Another process's descriptor directory lists descriptors that are not this
// one's: a name there is not taken for this process's descriptor of that
// number, nor is its link's text followed; it is opened as the link itself,
// which reaches the file that process holds.
TEST(OutputTarget, AnotherProcesssDescriptorIsTheFileBehindIt) {
    test::scratch_directory dir;
    test::write_file(dir / "behind.pgm", "old");
    const int fd = open((dir / "behind.pgm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t other = fork();
    if (other == 0) {
        // Keeps the inherited descriptors open until the test is done.
        char byte;
        close(held[1]);
        (void)!read(held[0], &byte, 1);
        _exit(0);
    }
    close(held[0]);
    const std::string name = "/proc/" + std::to_string(other) + "/fd/" + std::to_string(fd);
    grey::output_target target;
    std::string why;
    EXPECT_TRUE(grey::find_output_target(name, &target, &why)) << name << ": " << why;
    EXPECT_EQ(target.way, grey::output_way::device) << name;
    EXPECT_EQ(target.entry, std::to_string(fd)) << name;
    EXPECT_EQ(target.descriptor, -1) << name;
    if (target.directory >= 0) close(target.directory);
    close(held[1]);
    waitpid(other, nullptr, 0);
    close(fd);
}

// The folder that messages name for a path.
TEST(OutputTarget, TheDirectoryOfAPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"out.pgm", "."}, {"/out.pgm", "/"}, {"a/out.pgm", "a"}, {"/a/b/out.pgm", "/a/b"}, {"a/", "a"},
    };
    for (const auto& [path, directory] : cases) EXPECT_EQ(grey::directory_of(path), directory) << path;
}

// A new file's name is looked up in the folder its path names: a folder of
// one letter beside the working directory, the root, the working directory.
TEST(OutputTarget, ANewFileGoesInTheFolderItsPathNames) {
    test::scratch_directory dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0777), 0);
    const std::string unused = "grey-output-target-" + std::to_string(getpid());
    const std::pair<std::string, std::string> cases[] = {
        {"d/out.pgm", dir / "d"}, {"/" + unused, "/"}, {"out.pgm", dir.path}, {dir / "d/out.pgm", dir / "d"},
    };
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    for (const auto& [name, folder] : cases) {
        grey::output_target target;
        std::string why;
        const bool found = grey::find_output_target(name, &target, &why);
        struct stat held {}, named {};
        const bool same = found && fstat(target.directory, &held) == 0 && stat(folder.c_str(), &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        EXPECT_TRUE(found) << name << ": " << why;
        EXPECT_TRUE(same) << name << " is not looked up in " << folder;
        EXPECT_EQ(target.entry, name.substr(name.find_last_of('/') + 1)) << name;
        if (target.directory >= 0) close(target.directory);
    }
    std::filesystem::current_path(before);
}

long open_descriptors() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A name that is refused leaves no descriptor open, wherever the lookup
// stopped: at a chain of links that never ends, at a directory, at a folder
// that does not exist.
TEST(OutputTarget, ARefusedNameLeavesNothingOpen) {
    test::scratch_directory dir;
    ASSERT_EQ(symlink("loop_b", (dir / "loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", (dir / "loop_b").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    const std::pair<std::string, std::string> refused[] = {
        {dir / "loop_a", "cannot create: Too many levels of symbolic links"},
        {dir / "folder", "it is a directory"},
        {dir / "missing/out.pgm", "cannot create: No such file or directory"},
    };
    for (const auto& [name, reason] : refused) {
        const long before = open_descriptors();
        grey::output_target target;
        std::string why;
        EXPECT_FALSE(grey::find_output_target(name, &target, &why)) << name;
        EXPECT_EQ(why, reason) << name;
        EXPECT_EQ(open_descriptors(), before) << name;
    }
}
