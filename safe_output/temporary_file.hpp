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
// temporary file at a time; the calls below allocate
// nothing while it exists, and say what failed in an identity_failure, so
// that the message is put together only once the file is gone.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "safe_output/file_attributes.hpp"

namespace grey {

// Creates ".pgm-XXXXXX" in the open directory `directory` with `mode`, as
// open(O_CREAT) takes it: the umask, or the directory's default access
// control list, decides what the file gets. Gives its descriptor in *fd.
// False, with errno set and nothing created, when it cannot be made.
bool create_temporary_file(int directory, mode_t mode, int* fd);

// What could not be given to the new file, and why (errno). Filled without
// allocating; identity_reason puts it into words afterwards.
enum class identity_part { none, group, mode, attribute };

// Set whole by take_over_identity where it gives false, and read only then.
struct identity_failure {
    identity_part what;
    unsigned long value;     // the group's number, or the mode
    const char* attribute;   // the attribute's name, in the caller's list
    int error;
};

// Gives the temporary file the owner (where this user may give it), the
// group, the extended attributes and the permission bits of `existing`;
// nothing when it is null, a new file keeping what its creation gave it.
// False, with *failure saying what, when the new file would differ from the
// old in who may use it: a group this user may not give, permission bits
// that do not hold, an attribute that cannot be set. The caller then
// discards it.
bool take_over_identity(int fd, const struct stat* existing, const std::vector<extended_attribute>& attributes,
                        identity_failure* failure);

// "cannot give the new file the group 4242: Operation not permitted" and
// the like.
std::string identity_reason(const identity_failure& failure);

// Makes the complete contents durable, renames the file to `target` in the
// same directory and makes the rename durable, so that after a crash
// `target` is the old file or the new one, never neither. On failure the
// temporary file is removed and *why says what went wrong.
bool commit_temporary_file(int fd, const std::string& target, std::string* why);

// Closes and removes the temporary file; errno is kept for the caller.
void discard_temporary_file(int fd);

}  // namespace grey
