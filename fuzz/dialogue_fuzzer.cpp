// Arbitrary bytes as the answers of a whole dialogue: the first byte chooses
// gorsel (even) or tavin (odd), the rest is standard input. Each run is made
// in a scratch directory holding one small image named "i", and every '/' of
// the answers becomes '_', so that whatever names the answers give stay in
// that directory.
//
// The programs' own dialogues run in-process. An early end (a refused answer or
// file, exhausted storage) comes back here as an exception from end_run, and
// what the ended run still held is given back, so that millions of runs leak
// nothing. After each run:
//   - the exit status is 0, 1 or 2;
//   - a completed run ended with its confirmation and left a PGM file of the
//     image's sizes under the output name, and no temporary file;
//   - any other run printed no confirmation and left the directory as it was,
//     the image byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outlets/escaped_bytes.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/in_process_run.hpp"
#include "morphology/gorsel.hpp"
#include "image/pgm.hpp"
#include "outlets/run_hooks.hpp"
#include "pointops/tavin.hpp"
#include "tests/test_files.hpp"

namespace {

using fuzz::live_blocks;
using fuzz::run_ended;

// 5 x 3 pixels with both extremes, a plateau and a step.
const std::string image = std::string("P5\n5 3\n255\n") + std::string("\x00\x10\x20\xff\xff", 5) +
                          std::string("\x07\x07\x07\x80\x81", 5) + std::string("\x30\x00\xfe\x01\x02", 5);

const std::string& scratch_directory() {
    static const std::string path = fuzz::scratch_directory_for_this_run("dialogue-fuzz");
    return path;
}

struct dialogue_result {
    int status;
    std::string output;
};

dialogue_result run_dialogue(bool tavin, std::string answers) {
    std::FILE* saved_in = stdin;
    std::FILE* saved_out = stdout;
    stdin = answers.empty() ? std::fopen("/dev/null", "r") : fmemopen(answers.data(), answers.size(), "r");
    char* text = nullptr;
    std::size_t length = 0;
    stdout = open_memstream(&text, &length);
    fuzz::require(stdin != nullptr && stdout != nullptr, "cannot redirect the console");

    int status = 0;
    try {
        status = tavin ? tavin_dialogue() : gorsel_dialogue();
    } catch (const run_ended& end) {
        status = end.status;
    }

    std::fclose(stdin);
    std::fclose(stdout);
    stdin = saved_in;
    stdout = saved_out;
    dialogue_result result{status, std::string(text, length)};
    std::free(text);
    return result;
}

// The confirmation is the last line: "output image NAME successfully written",
// the name with its control bytes escaped.
void check_completed(const std::string& directory, const std::string& output) {
    const std::string before = "output image ", after = " successfully written\n\n";
    fuzz::require(test::ends_with(output, after), "a completed run without its confirmation");
    std::size_t line = output.rfind('\n', output.size() - after.size());
    line = line == std::string::npos ? 0 : line + 1;
    fuzz::require(output.compare(line, before.size(), before) == 0, "a confirmation of another shape");
    std::string name = output.substr(line + before.size(), output.size() - after.size() - line - before.size());
    for (const std::string& entry : test::directory_entries(directory)) {
        if (entry == "i" && grey::escape_control_bytes(entry) != name) {
            fuzz::require(test::read_file(directory + "/i") == image, "a run wrote over the image it did not name");
            continue;
        }
        fuzz::require(grey::escape_control_bytes(entry) == name, "a file other than the output left behind");
        grey::image_matrix<double> u = nullptr;
        long nx = 0, ny = 0, maxval = 0;
        std::string why;
        fuzz::require(grey::read_pgm(directory + "/" + entry, &u, &nx, &ny, &maxval, &why),
                      "the output does not read back");
        fuzz::require(nx == 5 && ny == 3, "the output has other sizes");
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    }
}

void check_refused(const std::string& directory, const dialogue_result& run) {
    fuzz::require(!test::ends_with(run.output, " successfully written\n\n"), "a refused run confirmed");
    std::vector<std::string> names = test::directory_entries(directory);
    fuzz::require(names.size() == 1 && names[0] == "i", "a refused run left a file");
    fuzz::require(test::read_file(directory + "/i") == image, "a refused run changed the image");
    if (run.status == 1) {
        // The last line: a storage routine's, or that of storage for something else.
        std::size_t start = run.output.rfind('\n', run.output.size() - 2);
        const std::string last = run.output.substr(start == std::string::npos ? 0 : start + 1);
        fuzz::require(test::ends_with(last, ": not enough storage available\n") ||
                          last.rfind("not enough storage available for ", 0) == 0,
                      "status 1 without its line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& directory = scratch_directory();
    bool tavin = size > 0 && (data[0] & 1) != 0;
    std::string answers = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
    std::replace(answers.begin(), answers.end(), '/', '_');

    test::write_file(directory + "/i", image);
    int home = ::open(".", O_RDONLY | O_DIRECTORY);
    fuzz::require(home >= 0 && ::chdir(directory.c_str()) == 0, "cannot enter the scratch directory");
    dialogue_result run = run_dialogue(tavin, answers);
    fuzz::require(::fchdir(home) == 0, "cannot leave the scratch directory");
    ::close(home);

    fuzz::require(run.status >= 0 && run.status <= 2, "an exit status other than 0, 1 or 2");
    if (run.status == 0) check_completed(directory, run.output);
    else check_refused(directory, run);

    // A run that ended early still holds its image: give it back.
    for (void* block : live_blocks()) std::free(block);
    live_blocks().clear();
    for (const std::string& name : test::directory_entries(directory))
        if (name != "i") ::unlink((directory + "/" + name).c_str());
    return 0;
}
