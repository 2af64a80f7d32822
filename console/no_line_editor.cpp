// A build without libedit: answers are read as they come, never edited.
#include "console/line_editor.hpp"

namespace grey {

bool line_editing() { return false; }

edited_line read_edited_line(const char* /*prompt*/, bool /*file_name*/, std::string* /*answer*/) {
    return edited_line::ended;
}

}  // namespace grey
