/*
 * Picks the stream for a run's one-line messages and ends the run after a fatal one. The choice
 * rests on one shared pointer, null until messages_to_standard_error sets it. Each fatal path
 * opens its line with begin_message, completes and flushes it with end_message, and only then
 * calls end_run.
 */
#include "outlets/messages.hpp"

#include <new>

#include "outlets/escaped_bytes.hpp"
#include "outlets/lost_text.hpp"

#include "outlets/run_hooks.hpp"

namespace grey {

namespace {

// Set once by the command-line front end; null in the dialogue.
const char* command_line_program = nullptr;

void end_message(std::FILE* to) {
    std::fputc('\n', to);
    flush_text(to);
}

}  // namespace

// Keeps the pointer, not a copy, so the text must stay valid for as long as messages may be
// written.
void messages_to_standard_error(const char* program) { command_line_program = program; }

bool on_command_line() { return command_line_program != nullptr; }

std::FILE* begin_message() {
    if (command_line_program == nullptr) return stdout;
    std::fputs(command_line_program, stderr);
    std::fputs(": ", stderr);
    return stderr;
}

void fail_for_storage(const char* what, const char* detail) {
    std::FILE* to = begin_message();
    std::fputs("not enough storage available for ", to);
    std::fputs(what, to);
    std::fputs(detail, to);
    end_message(to);
    end_run(1);
}

void fail_for_storage_of_file(const char* what, const std::string& name) {
    std::string line;
    try {
        line = std::string(what) + " \"" + escape_control_bytes(name) + "\"";
    } catch (const std::bad_alloc&) {
        // This call does not return, so the one after the handler runs only with a complete line.
        fail_for_storage(what);
    }
    fail_for_storage(line.c_str());
}

void fail(const std::string& message) {
    std::FILE* to = begin_message();
    std::fputs(message.c_str(), to);
    end_message(to);
    end_run(2);
}

}  // namespace grey
