/*
 * Joins a caller's phrase with the text of errno.
 */
#include "safe_output/file_reasons.hpp"

#include <cerrno>
#include <cstring>

namespace grey {

// Call before any cleanup that could change errno, or restore it first.
std::string system_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace grey
