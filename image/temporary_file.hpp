// The one temporary file through which a regular file is created or replaced:
// made beside its target, renamed over the target only when it is complete,
// and gone again on any failure, also when the run is interrupted.
//
// While it exists, SIGINT, SIGTERM and SIGHUP (unless the run ignores them)
// remove it and then end the program by the same signal, with the default
// action, so the shell sees the usual status. SIGKILL cannot be caught: it
// leaves the temporary file, never a damaged target. There is one temporary
// file at a time; the calls below allocate nothing while it exists.
#pragma once

#include <sys/stat.h>

#include <string>

namespace grey {

// Creates ".pgm-XXXXXX" in `directory` and gives its descriptor in *fd. It
// takes the permission bits, the group and (where the user may set it) the
// owner of `existing`, or 0666 less the umask when there is no existing file.
// False, with errno set and nothing created, when it cannot be made.
bool create_temporary_file(const std::string& directory, const struct stat* existing, int* fd);

// Makes the complete contents durable, renames the file to `target` and makes
// the rename durable, so that after a crash `target` is the old file or the
// new one, never neither. On failure the temporary file is removed and
// *why says what went wrong.
bool commit_temporary_file(int fd, const std::string& target, std::string* why);

// Closes and removes the temporary file; errno is kept for the caller.
void discard_temporary_file(int fd);

}  // namespace grey
