// Where the bytes of an output image go for the name the user gave.
//
// The name is looked up the way the kernel would look it up, one directory
// at a time, and decided by what it reaches, however it is spelled. When the
// last step is a link in this process's own descriptor directory
// (/proc/self/fd, /proc/thread-self/fd, /proc/<pid>/fd and the fd
// directory of each of its threads in /proc/<pid>/task, reached also as
// /dev/fd, /dev/stdout, /dev/./fd, //dev/fd and the like, or at the end of
// a symbolic link), the name means that descriptor itself, as the shell
// takes it: the image goes out at its position, nothing is truncated or
// renamed over. Any other link of /proc at the last step (another
// process's descriptor, its exe, cwd or ns/...) means what the kernel
// reaches through it, the file, pipe or device that process has open:
// written directly, as a device, through the link itself, as the shell's
// ">" opens it, never by the text of the link, which may name no file
// ("held.pgm (deleted)", "pipe:[123]"); a regular file there, even one
// deleted since, is emptied and written in place. Other symbolic links are
// followed to their end, which may not exist yet. There a regular file, or a
// name that does not exist, is created or replaced through a temporary
// file; a device or a FIFO is written directly; a directory, a file this
// user may not write (checked as the shell's ">" would be), and a name whose
// lookup fails for another reason than a missing file are refused. A plain
// path to the file behind a descriptor is an ordinary file, replaced like
// any other.
//
// The directory that holds a device or file is opened once, here; the
// writer then does everything relative to it and closes it.
#pragma once

#include <sys/stat.h>

#include <string>

namespace grey {

enum class output_way { descriptor, device, file };

struct output_target {
    output_way way = output_way::file;
    int descriptor = -1;     // output_way::descriptor
    int directory = -1;      // device or file: the directory that holds it, open (O_PATH)
    std::string entry;       // and its name there
    std::string path;        // the path to it with links followed, as the messages show it
    bool exists = false;     // output_way::file: a file is replaced
    struct stat existing {};  // and this is what it was
};

// False, with *why saying why and nothing left open, when the name cannot be
// written.
bool find_output_target(const std::string& name, output_target* target, std::string* why);

// The directory part of a path: "." for a bare name, "/" at the root.
std::string directory_of(const std::string& path);

}  // namespace grey
