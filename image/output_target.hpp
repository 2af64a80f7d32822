// Where the bytes of an output image go for the name the user gave.
//
// A name that reaches an open file through its descriptor (/dev/stdout,
// /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N), also at the end of a
// symbolic link, means that descriptor itself, as the shell takes it: the
// image goes out at its position, nothing is truncated or renamed over. Other
// symbolic links are followed to their end, which may not exist yet. There a
// regular file, or a name that does not exist, is created or replaced through
// a temporary file; a device or a FIFO is written directly; a directory, a
// file this user may not write (checked as the shell's ">" would be), and a
// name whose lookup fails for another reason than a missing file are refused.
#pragma once

#include <sys/stat.h>

#include <string>

namespace grey {

enum class output_way { descriptor, device, file };

struct output_target {
    output_way way = output_way::file;
    int descriptor = -1;     // output_way::descriptor
    std::string path;        // device or file, with links followed
    bool exists = false;     // output_way::file: a file is replaced
    struct stat existing {};  // and this is what it was
};

// False, with *why saying why, when the name cannot be written.
bool find_output_target(const std::string& name, output_target* target, std::string* why);

// The directory part of a path: "." for a bare name, "/" at the root.
std::string directory_of(const std::string& path);

}  // namespace grey
