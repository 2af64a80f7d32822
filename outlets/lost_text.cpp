#include "outlets/lost_text.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace grey {

namespace {

// The errno of the first failure seen on each stream; 0 while none is known.
struct first_errors {
    int output, errors;
};
first_errors first_error{};

int& error_of(std::FILE* to) { return to == stderr ? first_error.errors : first_error.output; }

// stdio drops the bytes of a failed write and keeps only the stream's error
// flag, so the reason is the errno that the failing write left: that of the
// flush itself, or, when the flush had nothing left to write, that of the
// call just before it (an fprintf to the unbuffered standard error).
void note(std::FILE* to, int error) {
    if (error_of(to) == 0) error_of(to) = error;
}

// At the end the flag may be old news and errno about something else: only
// a failing flush or close gives a reason here.
bool kept_to_the_end(std::FILE* to) {
    if (std::fflush(to) != 0) {
        note(to, errno);
        return false;
    }
    return std::ferror(to) == 0;
}

// Standard output is closed as well: a file system may report a failed
// write only then (over NFS, a quota), for the text and for an image written
// to it as "-" alike. A descriptor that was closed all along, with nothing
// written to it, is no loss.
bool output_kept_to_the_end() {
    const bool kept = kept_to_the_end(stdout);
    if (std::fclose(stdout) != 0 && errno != EBADF) {
        note(stdout, errno);
        return false;
    }
    return kept;
}

}  // namespace

void flush_text(std::FILE* to) {
    const int before = errno;
    if (std::fflush(to) != 0) note(to, errno);
    else if (std::ferror(to) != 0) note(to, before);
}

int status_after_text(const char* program, int status) {
    const bool output_kept = output_kept_to_the_end();
    const bool errors_kept = kept_to_the_end(stderr);
    if (output_kept && errors_kept) return status;
    for (std::FILE* lost : {stdout, stderr}) {
        if (lost == stdout ? output_kept : errors_kept) continue;
        std::fputs(program, stderr);
        std::fputs(lost == stdout ? ": cannot write standard output" : ": cannot write standard error", stderr);
        if (error_of(lost) != 0) {
            std::fputs(": ", stderr);
            std::fputs(std::strerror(error_of(lost)), stderr);
        }
        std::fputc('\n', stderr);
    }
    return status == 0 ? 2 : status;
}

}  // namespace grey
