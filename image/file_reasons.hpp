// The words the reader and the writer give when a file cannot be used, shared
// so that both say the same thing the same way.
#pragma once

#include <string>

namespace grey {

// `what`, a colon and the text of the current errno ("cannot open: No such
// file or directory").
std::string system_reason(const char* what);

// Ends the run because storage for handling the file `name` ran out:
// "not enough storage available for " `what` " \"name\"", exit status 1. If
// even that line cannot be put together, the name is left out of it.
[[noreturn]] void fail_for_storage_of_file(const char* what, const std::string& name);

}  // namespace grey
