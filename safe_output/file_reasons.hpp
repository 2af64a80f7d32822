// The words the reader, the writer and safe output give when a file cannot
// be used, shared so that all say the same thing the same way.
#pragma once

#include <string>

namespace grey {

// `what`, a colon and the text of the current errno ("cannot open: No such
// file or directory").
std::string system_reason(const char* what);

}  // namespace grey
