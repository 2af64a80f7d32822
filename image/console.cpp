/*
 * Leads a dialogue over standard input and output. Every question passes through read_line, and
 * the numeric ones go on through ask_number, which converts the start of the answer. Failures meet
 * in fail (status 2) or fail_for_storage (status 1), which flush their line before handing the
 * status to end_run.
 */
#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run_hooks.hpp"

namespace grey {

namespace {

// Drops the padding: "size:  " becomes "size:". For a prompt of spaces only, find_last_not_of
// gives npos, and npos + 1 wraps to 0, so everything is erased.
std::string question_of(const char* prompt) {
    std::string question(prompt);
    question.erase(question.find_last_not_of(' ') + 1);
    return question;
}

std::string read_line(const char* prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    char* line = nullptr;
    std::size_t capacity = 0;
    errno = 0;
    ssize_t length = getline(&line, &capacity, stdin);
    if (length < 0) {
        // Saved first, because the calls that follow may change errno.
        int error = errno;
        // getline may have allocated the buffer even though it failed, and fail does not come back
        // to free it.
        std::free(line);
        // The user never typed a line end, so start the message on a line of its own.
        std::string reason = std::ferror(stdin) ? std::strerror(error) : "input ended";
        fail("\nno answer to \"" + question_of(prompt) + "\": " + reason);
    }
    // Built with the length, so a zero byte inside the line does not cut the answer short.
    std::string answer(line, static_cast<std::size_t>(length));
    std::free(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

// Runs a strto* conversion over the answer and insists that it read a number.
template <typename Number, typename Convert>
Number ask_number(const char* prompt, Convert convert) {
    std::string answer = read_line(prompt);
    char* end = nullptr;
    Number value = convert(answer.c_str(), &end);
    // An untouched end means nothing was converted: "12 px" gives 12, while "px" and an empty line
    // fail here.
    if (end == answer.c_str()) fail_answer(prompt, answer, "is not a number");
    return value;
}

}  // namespace

void print_banner(const char* title, const char* const (&notice)[7]) {
    const char* const asterisks = "*************************************************";
    std::printf("\n%s\n\n", title);
    std::printf("%s\n\n", asterisks);
    for (int line = 0; line < 7; ++line) {
        std::printf("%s\n", notice[line]);
        if (line == 2 || line == 4 || line == 6) std::printf("\n");
    }
    std::printf("%s\n\n", asterisks);
}

std::string ask_text(const char* prompt) { return read_line(prompt); }

long ask_long(const char* prompt) {
    return ask_number<long>(prompt, [](const char* text, char** end) { return std::strtol(text, end, 10); });
}

float ask_float(const char* prompt) {
    return ask_number<float>(prompt, [](const char* text, char** end) { return std::strtof(text, end); });
}

double ask_double(const char* prompt) {
    return ask_number<double>(prompt, [](const char* text, char** end) { return std::strtod(text, end); });
}

void fail_answer(const char* prompt, const std::string& answer, const char* problem) {
    fail("the answer to \"" + question_of(prompt) + "\" " + problem + ": \"" + answer + "\"");
}

void fail_for_storage(const char* what, const char* detail) {
    std::fputs("not enough storage available for ", stdout);
    std::fputs(what, stdout);
    std::fputs(detail, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    end_run(1);
}

void fail(const std::string& message) {
    std::fputs(message.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    end_run(2);
}

}  // namespace grey
