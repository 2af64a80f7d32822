// Answers typed at a terminal, edited on their line: Left, Right, Home, End
// and Backspace move and mend the answer, Up and Down bring back the answers
// given earlier in this run, and at a file-name prompt Tab completes the name
// from the directory the program was started in (names are taken relative to
// it), adding no blank after it, since a name is used exactly as typed.
// When Tab lists several names, control bytes in them are shown escaped
// (escaped_bytes.hpp), so that a name cannot move the cursor or retitle the
// terminal.
//
// The editor holds characters of the terminal's character encoding, not
// bytes. A byte that does not decode in it (a Latin-1 byte in a UTF-8
// terminal, any byte beyond ASCII in the C locale) cannot be kept as typed,
// so the line that holds one is given back as undecodable, never as an
// answer with that byte dropped or changed.
//
// While an answer is edited the terminal has no echo and gives a key at a
// time. A signal that ends the program meanwhile (any that can be caught and
// was not ignored when the run began: SIGINT and SIGTERM, and also SIGALRM,
// SIGUSR1, SIGABRT, the real-time signals and the rest) first gives the
// terminal back the modes it had, and the program then ends by that signal.
// terminal_test pins it for the signals the editor itself does not handle.
//
// Built on libedit where the build has it (line_editor.cpp), otherwise
// without editing (no_line_editor.cpp). Nothing is kept between runs: no
// history file, no configuration file, nothing from the environment beyond
// what the terminal itself needs (its type and character encoding).
#pragma once

#include <string>

namespace grey {

// Whether answers go through the editor: the build has libedit, standard
// input and standard output are both a terminal, so that no escape sequence
// ever lands in a file that the output is redirected to, and the library
// opens (it is opened here, at the first such question, and not before).
bool line_editing();

enum class edited_line { answered, undecodable, ended };

// Shows `prompt`, lets the user edit one line and gives it without its line
// end. Tab completes file names when `file_name` is set. `ended` at the end
// of input (Ctrl-D on an empty line); `undecodable` when a byte typed could
// not be decoded (*answer then shows it as "?").
edited_line read_edited_line(const char* prompt, bool file_name, std::string* answer);

}  // namespace grey
