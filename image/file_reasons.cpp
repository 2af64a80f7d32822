/*
 * Words the failures of file handling, from errno or for exhausted storage.
 */
#include "file_reasons.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "console.hpp"

namespace grey {

std::string system_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void fail_for_storage_of_file(const char* what, const std::string& name) {
    std::string line;
    try {
        line = std::string(what) + " \"" + name + "\"";
    } catch (const std::bad_alloc&) {
        // Needs no new string, and does not return, so the call below always has the complete
        // line.
        fail_for_storage(what);
    }
    fail_for_storage(line.c_str());
}

}  // namespace grey
