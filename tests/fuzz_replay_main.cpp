// The inputs a fuzz target has kept, fed again through its entry point by an
// ordinary program, so that CTest replays every one of them in each build
// with the compiler of that build, libFuzzer or not: an input that once broke
// a promise goes on being checked.
//
// The arguments are files and directories (every regular file in one, in
// sorted order). Each input is handed over in a block of exactly its length,
// as the fuzzer hands it, so that the address sanitizer sees a read past its
// end. A broken promise aborts inside the target (fuzz_check.hpp); the input
// being replayed is named on standard error before it runs, so the last name
// there is the culprit. A replay that finds no input at all fails: an empty
// or misplaced corpus must not pass as a clean one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> inputs_named_by(const std::string& argument) {
    std::vector<std::string> files;
    std::error_code error;
    if (!std::filesystem::is_directory(argument, error)) {
        files.push_back(argument);
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(argument, error))
        if (entry.is_regular_file(error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

bool replay(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A block of its own, exactly as long as the input; an empty input still
    // gets a pointer of its own, to no byte.
    const auto block = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    LLVMFuzzerTestOneInput(block.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long replayed = 0;
    for (int k = 1; k < argc; ++k)
        for (const std::string& file : inputs_named_by(argv[k])) {
            if (!replay(file)) return 1;
            ++replayed;
        }
    std::fprintf(stderr, "%ld inputs replayed, every promise kept\n", replayed);
    return replayed > 0 ? 0 : 1;
}
