// The input and output image of a program's run, asked for and read or
// written. A file that cannot be read or written is refused with one line
// naming it and the reason: at a terminal its prompt comes again (for the
// output, the image already computed waits for a name it can be written
// under); from a pipe or a file the run ends there with exit status 2.
#pragma once

#include <string>
#include <vector>

#include "console.hpp"
#include "pgm.hpp"

namespace grey {

// Asks for the input name until read_pgm reads the image; gives the name as typed.
template <typename T>
std::string ask_input_image(const char* question, image_matrix<T>* u, long* nx, long* ny) {
    for (;;) {
        std::string name = ask_file_name(question);
        std::string why;
        if (read_pgm(name, u, nx, ny, &why)) return name;
        refuse("cannot read input image \"" + name + "\": " + why);
    }
}

// An output name, refused at once when empty rather than after the work.
inline std::string ask_output_name(const char* question) {
    for (;;) {
        std::string name = ask_file_name(question);
        if (!name.empty()) return name;
        refuse_answer(question, name, "is no file name");
    }
}

// Writes u under `name`, or under the next name answered to `question` where
// that fails at a terminal; gives the name written.
template <typename T, typename Policy>
std::string write_output_image(const char* question, std::string name, const std::vector<std::string>& comments,
                               image_matrix<T> u, long nx, long ny) {
    for (;;) {
        std::string why;
        if (write_pgm<T, Policy>(name, comments, u, nx, ny, &why)) return name;
        refuse("cannot write output image \"" + name + "\": " + why);
        name = ask_output_name(question);
    }
}

}  // namespace grey
