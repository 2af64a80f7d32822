#include "console/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "outlets/escaped_bytes.hpp"
#include "console/line_editor.hpp"
#include "outlets/lost_text.hpp"
#include "outlets/messages.hpp"
#include "outlets/progress.hpp"
#include "console/number_conversions.hpp"
#include "outlets/run_hooks.hpp"

namespace grey {

namespace {

// Whether a person answers: only then is a refused answer asked again.
// Arguments on the command line are never asked for again.
bool at_terminal() { return isatty(fileno(stdin)) == 1 && !on_command_line(); }

// The messages are written piece by piece, so that an answer of any length
// is echoed without a copy: they must still come out when storage is short.
void put_question(const char* question, std::FILE* to = stdout) { std::fputs(question, to); }

// The prompt, padded without a copy, for the same reason.
void put_prompt(const char* question) {
    put_question(question);
    for (std::size_t column = std::strlen(question); column < answer_column; ++column) std::fputc(' ', stdout);
}

// A NUL byte is shown as \0 and every other control byte escaped, as the
// comment lines show them, rather than written to the console.
void put_answer(const std::string& answer, std::FILE* to) {
    for (char c : answer) {
        if (c == '\0') std::fputs("\\0", to);
        else put_escaped(c, to);
    }
}

// Ends a message line and makes sure it is out before anything else happens.
void end_message(std::FILE* to) {
    std::fputc('\n', to);
    flush_text(to);
}

[[noreturn]] void fail_for_answer_storage(const char* question) {
    std::FILE* to = begin_message();
    std::fputs("not enough storage available for the answer to \"", to);
    put_question(question, to);
    std::fputc('"', to);
    end_message(to);
    end_run(1);
}

[[noreturn]] void fail_without_answer(const char* question, const char* reason) {
    // The user never typed a line end, so start the message on a line of its own.
    std::fputs("\nno answer to \"", stdout);
    put_question(question);
    std::fputs("\": ", stdout);
    std::fputs(reason, stdout);
    std::fputc('\n', stdout);
    flush_text(stdout);
    end_run(2);
}

// After a refusal: at a terminal the caller asks again, elsewhere the run ends.
void ask_again_or_end() {
    if (!at_terminal()) end_run(2);
}

std::string read_line(const char* question, bool file_name) {
    if (line_editing()) {
        // A name the editor could not keep byte for byte is asked for again
        // rather than used changed.
        for (;;) {
            std::string answer;
            edited_line got = edited_line::ended;
            try {
                got = read_edited_line(padded(question).c_str(), file_name, &answer);
            } catch (const std::bad_alloc&) {
                fail_for_answer_storage(question);
            }
            if (got == edited_line::ended) fail_without_answer(question, "input ended");
            if (got == edited_line::answered) return answer;
            refuse_answer(question, answer, "holds bytes that the terminal's character encoding cannot keep");
        }
    }
    put_prompt(question);
    flush_text(stdout);
    char* line = nullptr;
    std::size_t capacity = 0;
    errno = 0;
    ssize_t length = getline(&line, &capacity, stdin);
    if (length < 0) {
        int error = errno;
        std::free(line);
        if (error == ENOMEM) fail_for_answer_storage(question);
        fail_without_answer(question, std::ferror(stdin) ? std::strerror(error) : "input ended");
    }
    // A carriage return right before the line feed belongs to the line end
    // of a file written on Windows; a terminal never sends one there. A line
    // read holds at least one byte.
    std::size_t size = static_cast<std::size_t>(length);
    if (line[size - 1] == '\n') {
        --size;
        if (size > 0 && line[size - 1] == '\r') --size;
    }
    try {
        std::string answer(line, size);
        std::free(line);
        return answer;
    } catch (const std::bad_alloc&) {
        std::free(line);
        fail_for_answer_storage(question);
    }
}

// A NUL byte would cut a name short where it is opened while the comment
// line kept it whole, so no answer may hold one.
std::string ask(const char* question, bool file_name) {
    for (;;) {
        std::string answer = read_line(question, file_name);
        if (answer.find('\0') == std::string::npos) return answer;
        refuse_answer(question, answer, "holds a NUL byte");
    }
}

// Runs a strto* conversion over the answer and insists that it read a number
// the caller can use.
template <typename Number, typename Convert, typename Check>
Number ask_number(const char* question, Convert convert, Check problem_with) {
    for (;;) {
        std::string answer = ask(question, false);
        char* end = nullptr;
        Number value = convert(answer.c_str(), &end);
        if (end == answer.c_str()) {
            refuse_answer(question, answer, "is not a number");
            continue;
        }
        if (const char* problem = problem_with(value)) {
            refuse_answer(question, answer, problem);
            continue;
        }
        return value;
    }
}

template <typename Number>
const char* any_value(Number) {
    return nullptr;
}

}  // namespace

std::string padded(const std::string& text) {
    std::string line = text;
    if (line.size() < answer_column) line.resize(answer_column, ' ');
    return line;
}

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

void begin_dialogue(const char* title, const char* const (&notice)[7]) {
    if (isatty(STDOUT_FILENO) == 1) show_progress_on(STDOUT_FILENO);
    print_banner(title, notice);
}

std::string ask_file_name(const char* question) { return ask(question, true); }

long ask_long(const char* question, const char* (*problem)(long value)) {
    return ask_number<long>(question, long_from, [problem](long value) {
        return problem != nullptr ? problem(value) : nullptr;
    });
}

long ask_choice(const char* question, long choices) {
    // From a pipe any number is taken, as it always was: it runs no operation.
    return ask_number<long>(question, long_from, [choices](long value) {
        return at_terminal() && (value < 0 || value >= choices) ? "is not on the menu" : nullptr;
    });
}

float ask_float(const char* question) { return ask_number<float>(question, float_from, any_value<float>); }

double ask_double(const char* question) { return ask_number<double>(question, double_from, any_value<double>); }

void refuse_answer(const char* question, const std::string& answer, const char* problem) {
    std::FILE* to = begin_message();
    std::fputs("the answer to \"", to);
    put_question(question, to);
    std::fputs("\" ", to);
    std::fputs(problem, to);
    std::fputs(": \"", to);
    put_answer(answer, to);
    std::fputc('"', to);
    end_message(to);
    ask_again_or_end();
}

void refuse(const std::string& message) {
    std::FILE* to = begin_message();
    std::fputs(message.c_str(), to);
    end_message(to);
    ask_again_or_end();
}

}  // namespace grey
