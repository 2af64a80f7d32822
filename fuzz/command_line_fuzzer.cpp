// Arbitrary bytes as gorsel's command line: the words of argv after the
// program's name, one a line. Each run is made in a scratch directory
// holding one small image named "i", and every '/' of the words becomes '_',
// so that whatever names the words give stay in that directory. Standard
// input is empty and standard output and error go nowhere: "-" reads
// nothing and writes into the void.
//
// The command line runs in-process. An early end (a refused word or file,
// exhausted storage, --help) comes back here as an exception from end_run,
// and what the ended run still held is given back. After each run:
//   - the exit status is 0, 1 or 2;
//   - a completed run left the image as it was, unless it named it as its
//     output, and at most one other file, a PGM file of the image's sizes;
//   - any other run left the directory as it was, the image byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/in_process_run.hpp"
#include "morphology/gorsel.hpp"
#include "image/pgm.hpp"
#include "outlets/run_hooks.hpp"
#include "tests/test_files.hpp"

namespace {

using fuzz::live_blocks;
using fuzz::run_ended;

// 5 x 3 pixels with both extremes, a plateau, a pit and a step.
const std::string image = std::string("P5\n5 3\n255\n") + std::string("\x00\x10\x20\xff\xff", 5) +
                          std::string("\x07\x01\x07\x80\x81", 5) + std::string("\x30\x00\xfe\x01\x02", 5);

const std::string& scratch_directory() {
    static const std::string path = fuzz::scratch_directory_for_this_run("command-line-fuzz");
    return path;
}

// The run with descriptors 0, 1 and 2 on /dev/null, restored after.
int run_command_line(std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string program = "gorsel";
    argv.push_back(program.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int saved[3];
    const int nothing = ::open("/dev/null", O_RDWR);
    fuzz::require(nothing >= 0, "cannot open /dev/null");
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = ::dup(fd);
        fuzz::require(saved[fd] >= 0 && ::dup2(nothing, fd) == fd, "cannot redirect the standard streams");
    }
    int status = 0;
    try {
        status = gorsel_command_line(static_cast<int>(argv.size()) - 1, argv.data());
    } catch (const run_ended& end) {
        status = end.status;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
        fuzz::require(::dup2(saved[fd], fd) == fd, "cannot restore the standard streams");
        ::close(saved[fd]);
    }
    ::close(nothing);
    return status;
}

void check_completed(const std::string& directory) {
    long others = 0;
    for (const std::string& entry : test::directory_entries(directory)) {
        const std::string path = directory + "/" + entry;
        if (entry == "i" && test::read_file(path) == image) continue;
        ++others;
        grey::image_matrix<double> u = nullptr;
        long nx = 0, ny = 0, maxval = 0;
        std::string why;
        fuzz::require(grey::read_pgm(path, &u, &nx, &ny, &maxval, &why), "the output does not read back");
        fuzz::require(nx == 5 && ny == 3, "the output has other sizes");
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    }
    fuzz::require(others <= 1, "a completed run left more than its output");
}

void check_refused(const std::string& directory) {
    std::vector<std::string> names = test::directory_entries(directory);
    fuzz::require(names.size() == 1 && names[0] == "i", "a refused run left a file");
    fuzz::require(test::read_file(directory + "/i") == image, "a refused run changed the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& directory = scratch_directory();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::replace(text.begin(), text.end(), '/', '_');
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size() && words.size() < 64) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    test::write_file(directory + "/i", image);
    int home = ::open(".", O_RDONLY | O_DIRECTORY);
    fuzz::require(home >= 0 && ::chdir(directory.c_str()) == 0, "cannot enter the scratch directory");
    const int status = run_command_line(words);
    fuzz::require(::fchdir(home) == 0, "cannot leave the scratch directory");
    ::close(home);

    fuzz::require(status >= 0 && status <= 2, "an exit status other than 0, 1 or 2");
    if (status == 0) check_completed(directory);
    else check_refused(directory);

    for (void* block : live_blocks()) std::free(block);
    live_blocks().clear();
    for (const std::string& name : test::directory_entries(directory))
        if (name != "i") ::unlink((directory + "/" + name).c_str());
    return 0;
}
