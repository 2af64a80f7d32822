// The one temporary file through which a regular file is created or replaced:
// made beside its target, renamed over the target only when it is complete,
// and gone again on any failure, also when the run is interrupted.
//
// Everything goes through the descriptor of the target's directory, opened
// once before: the file is made in it, renamed within it and removed from it,
// so that a directory renamed meanwhile still gets the image or loses the
// temporary file, and no other directory is touched.
//
// While the file exists, every signal that would end the program and can be
// caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV, the
// real-time signals and the rest) removes it and then ends the program by the
// same signal, with the default action, so the shell sees the usual status.
// A signal the run was started to ignore stays ignored. SIGKILL cannot be
// caught: it leaves the temporary file, never a damaged target. There is one
// temporary file at a time; the calls below allocate nothing while it exists.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_attributes.hpp"

namespace grey {

// Creates ".pgm-XXXXXX" in the open directory `directory`, readable and
// writable by this user alone, and gives its descriptor in *fd. False, with
// errno set and nothing created, when it cannot be made.
bool create_temporary_file(int directory, int* fd);

// Gives the temporary file the owner (where this user may give it), the
// group, the extended attributes and the permission bits of `existing`, or
// 0666 less the umask when it is null. False, with *why naming the attribute
// that could not be carried over, when the new file would differ from the
// old in who may use it; the caller then discards it.
bool take_over_identity(int fd, const struct stat* existing, const std::vector<extended_attribute>& attributes,
                        std::string* why);

// Makes the complete contents durable, renames the file to `target` in the
// same directory and makes the rename durable, so that after a crash
// `target` is the old file or the new one, never neither. On failure the
// temporary file is removed and *why says what went wrong.
bool commit_temporary_file(int fd, const std::string& target, std::string* why);

// Closes and removes the temporary file; errno is kept for the caller.
void discard_temporary_file(int fd);

}  // namespace grey
