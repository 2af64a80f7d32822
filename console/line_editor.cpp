#include "console/line_editor.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <histedit.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "safe_output/ending_signals.hpp"
#include "outlets/escaped_bytes.hpp"

namespace grey {

namespace {

// libedit is opened only when answers are typed at a terminal, so that the
// runs that edit nothing (an operation on the command line, a dialogue fed
// from a file) never map it and the three libraries under it: that is a
// third of the start of a run on a small image. Where it cannot be opened,
// answers are read without editing. The terminal tests edit through it.
struct editing_library {
    decltype(&el_init) init = nullptr;
    decltype(&el_set) set = nullptr;
    decltype(&el_line) line = nullptr;
    decltype(&el_insertstr) insert = nullptr;
    decltype(&el_gets) gets = nullptr;
    decltype(&::history_init) start_history = nullptr;
    decltype(&::history) history_call = nullptr;
};

editing_library library;

template <typename Function>
bool find(void* handle, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    return *function != nullptr;
}

bool library_opened() {
    static const bool opened = [] {
        void* handle = dlopen(GREY_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        editing_library l;
        if (find(handle, "el_init", &l.init) && find(handle, "el_set", &l.set) && find(handle, "el_line", &l.line) &&
            find(handle, "el_insertstr", &l.insert) && find(handle, "el_gets", &l.gets) &&
            find(handle, "history_init", &l.start_history) && find(handle, "history", &l.history_call)) {
            library = l;
            return true;
        }
        dlclose(handle);
        return false;
    }();
    return opened;
}

// One editor for the whole run, made at the first answer typed.
EditLine* editor = nullptr;
History* answers_given = nullptr;
const char* current_prompt = "";
bool completing_file_names = false;

bool undecodable_typed = false;
std::mbstate_t typed_state {};

const char* show_prompt(EditLine*) { return current_prompt; }

// The terminal's modes as the editor found them, for a signal that ends the
// program while the editor holds the terminal without echo and line by line.
struct termios modes_found {};
volatile sig_atomic_t modes_known = 0;
struct sigaction actions_before[NSIG];
bool caught[NSIG];

extern "C" void restore_terminal_and_end(int signal_number) {
    if (modes_known != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &modes_found);
    end_by_default_action(signal_number);
}

// While an answer is edited, every signal that would end the program and
// was not ignored when the run began first puts the terminal back. The
// editor's own handlers (EL_SIGNAL) do the same for the few it knows, SIGINT,
// SIGQUIT, SIGHUP and SIGTERM, and hand these on.
struct terminal_kept_through_signals {
    terminal_kept_through_signals() {
        modes_known = ::tcgetattr(STDIN_FILENO, &modes_found) == 0 ? 1 : 0;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_end;
        action.sa_mask = ending_signal_set();
        for (int s = 1; s < NSIG; ++s) {
            caught[s] = false;
            if (!ends_the_program(s) || ::sigaction(s, nullptr, &actions_before[s]) != 0) continue;
            if (actions_before[s].sa_handler == SIG_IGN) continue;
            caught[s] = ::sigaction(s, &action, nullptr) == 0;
        }
    }
    ~terminal_kept_through_signals() {
        for (int s = 1; s < NSIG; ++s)
            if (caught[s]) ::sigaction(s, &actions_before[s], nullptr);
        modes_known = 0;
    }
};

// Reads the terminal a byte at a time, as the editor's own reading does, but
// notes a byte that does not decode instead of dropping it unseen; the line
// shows "?" in its place.
int read_typed_character(EditLine*, wchar_t* typed) {
    for (;;) {
        char byte;  // read only where read gave it
        ssize_t n = ::read(fileno(stdin), &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return static_cast<int>(n);  // 0 at the end, -1 on an error, as the editor takes them
        std::size_t decoded = std::mbrtowc(typed, &byte, 1, &typed_state);
        if (decoded == static_cast<std::size_t>(-2)) continue;  // more bytes of one character to come
        if (decoded == static_cast<std::size_t>(-1)) {
            typed_state = {};
            undecodable_typed = true;
            *typed = L'?';
        }
        return 1;
    }
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The whole text before the cursor is the name: blanks belong to it, so the
// line is not split into words as a shell would split it.
unsigned char complete_file_name(EditLine* el, int /*key*/) {
    if (!completing_file_names) return CC_ERROR;
    const LineInfo* line = library.line(el);
    const std::string typed(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
    const std::size_t slash = typed.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = typed.substr(folder.size());

    std::vector<std::string> matches;
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return CC_ERROR;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && start.empty()) continue;  // hidden unless its dot is typed: no other start matches it
        if (name.compare(0, start.size(), start) == 0) matches.push_back(name);
    }
    closedir(listing);
    if (matches.empty()) return CC_ERROR;

    std::string common = matches[0];
    for (const std::string& name : matches) {
        std::size_t k = 0;
        while (k < common.size() && k < name.size() && common[k] == name[k]) ++k;
        common.resize(k);
    }
    std::string addition = common.substr(start.size());
    // A folder completes with its slash, ready for the next part of the path.
    if (matches.size() == 1 && is_directory(folder + matches[0])) addition += '/';
    if (!addition.empty()) {
        // A name that does not decode in the terminal's encoding cannot be
        // put on the line as it is.
        return library.insert(el, addition.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    // Several names go on from here: show them under the line, then the line again.
    std::sort(matches.begin(), matches.end());
    std::fputc('\n', stdout);
    for (const std::string& name : matches) {
        std::fputs(escape_control_bytes(name).c_str(), stdout);
        std::fputs(is_directory(folder + name) ? "/  " : "  ", stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

void start_editor() {
    // The terminal's character encoding, so that names beyond ASCII are
    // edited as the characters they are; numbers do not depend on it.
    std::setlocale(LC_CTYPE, "");
    editor = library.init("grey", stdin, stdout, stderr);
    library.set(editor, EL_EDITOR, "emacs");
    // Ctrl-C or a hangup while an answer is edited puts the terminal back
    // the way it was before the signal takes its usual course.
    library.set(editor, EL_SIGNAL, 1);
    library.set(editor, EL_PROMPT, show_prompt);
    library.set(editor, EL_GETCFN, read_typed_character);
    answers_given = library.start_history();
    HistEvent event;
    library.history_call(answers_given, &event, H_SETSIZE, 100);
    library.history_call(answers_given, &event, H_SETUNIQUE, 1);
    library.set(editor, EL_HIST, library.history_call, answers_given);
    library.set(editor, EL_ADDFN, "complete-file-name", "complete a file name", complete_file_name);
    library.set(editor, EL_BIND, "^I", "complete-file-name", nullptr);
}

}  // namespace

bool line_editing() { return isatty(fileno(stdin)) == 1 && isatty(fileno(stdout)) == 1 && library_opened(); }

edited_line read_edited_line(const char* prompt, bool file_name, std::string* answer) {
    if (editor == nullptr) start_editor();
    current_prompt = prompt;
    completing_file_names = file_name;
    undecodable_typed = false;
    typed_state = {};
    int count = 0;
    const char* line = nullptr;
    {
        terminal_kept_through_signals kept;
        line = library.gets(editor, &count);
    }
    if (line == nullptr || count <= 0) return edited_line::ended;
    answer->assign(line, static_cast<std::size_t>(count));
    if (!answer->empty() && answer->back() == '\n') answer->pop_back();
    if (undecodable_typed) return edited_line::undecodable;
    if (!answer->empty()) {
        HistEvent event;
        library.history_call(answers_given, &event, H_ENTER, answer->c_str());
    }
    return edited_line::answered;
}

}  // namespace grey
