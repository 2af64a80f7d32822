#include "messages.hpp"

namespace grey {

namespace {

// Set once by the command-line front end; null in the dialogue.
const char* command_line_program = nullptr;

}  // namespace

void messages_to_standard_error(const char* program) { command_line_program = program; }

bool on_command_line() { return command_line_program != nullptr; }

std::FILE* begin_message() {
    if (command_line_program == nullptr) return stdout;
    std::fputs(command_line_program, stderr);
    std::fputs(": ", stderr);
    return stderr;
}

}  // namespace grey
