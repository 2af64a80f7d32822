// The reason the line at the end gives for lost text is the first failure
// on that stream, noted as the text is flushed: a descriptor that fails
// once and takes everything afterwards (a non-blocking pipe that was full,
// then read) has lost the text all the same, and only the failure noted
// then can say why. Each run is a child process of its own, whose standard
// streams it may spend.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "outlets/lost_text.hpp"

namespace {

struct ending {
    int status;
    std::string errors;  // what the child wrote to standard error at its end
};

void fill(int fd) {
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
}

std::string drain(int fd) {
    std::string bytes;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    return bytes;
}

// `lost` (standard output or standard error) on a full non-blocking pipe
// while "text" goes to it and is flushed, errno at some unrelated value
// before; then the pipe is emptied and the run ends. Standard error goes to a pipe
// of its own where it is not the stream that fails.
ending run_with_a_full_pipe(std::FILE* lost) {
    const int lost_fd = lost == stdout ? 1 : 2;
    int full[2], errors[2];
    if (::pipe2(full, O_NONBLOCK) != 0 || ::pipe2(errors, O_NONBLOCK) != 0) return {-1, "no pipe"};
    fill(full[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(full[1], lost_fd);
        if (lost_fd == 1) ::dup2(errors[1], 2);
        errno = ENOENT;
        std::fputs("text", lost);
        grey::flush_text(lost);
        drain(full[0]);
        ::_exit(grey::status_after_text("lost", 0));
    }
    ::close(full[1]);
    ::close(errors[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string said = drain(lost_fd == 1 ? errors[0] : full[0]);
    ::close(full[0]);
    ::close(errors[0]);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(LostText, TheReasonIsTheFirstFailedWriteOfTheStream) {
    const ending output = run_with_a_full_pipe(stdout);
    EXPECT_EQ(output.status, 2);
    EXPECT_EQ(output.errors, "lost: cannot write standard output: Resource temporarily unavailable\n");
    // Standard error writes at once, so its flush finds nothing to write:
    // the reason is the one the write itself left.
    const ending errors = run_with_a_full_pipe(stderr);
    EXPECT_EQ(errors.status, 2);
    EXPECT_EQ(errors.errors, "lost: cannot write standard error: Resource temporarily unavailable\n");
}

}  // namespace
