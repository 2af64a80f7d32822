// The signals whose default action ends the program and that a handler can
// catch: all but those that are ignored, stop or continue it by default, and
// the two that cannot be caught. Whatever a run must undo before it dies (a
// temporary file, a terminal's modes) is undone for each of these.
#pragma once

#include <signal.h>

namespace grey {

inline bool ends_the_program(int s) {
    switch (s) {
        case SIGKILL: case SIGSTOP:
        case SIGCHLD: case SIGCONT: case SIGTSTP: case SIGTTIN: case SIGTTOU: case SIGURG: case SIGWINCH:
            return false;
        default:
            return true;
    }
}

inline sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < NSIG; ++s)
        if (ends_the_program(s)) sigaddset(&set, s);
    return set;
}

// The end of a handler for one of these signals, once what it undoes is
// undone: the default action back, and the signal sent again. Blocked while
// the handler runs, it arrives again as soon as the handler returns, and its
// default action ends the program; a fault (SIGSEGV) comes back by itself
// when its instruction runs again. Only async-signal-safe calls.
inline void end_by_default_action(int signal_number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

}  // namespace grey
