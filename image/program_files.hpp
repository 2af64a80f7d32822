// The input and output image of a program's run: read or written, or the run
// ends with one line naming the file and the reason, and exit status 2.
#pragma once

#include <string>
#include <vector>

#include "console.hpp"
#include "pgm.hpp"

namespace grey {

template <typename T>
void read_input_image(const std::string& name, image_matrix<T>* u, long* nx, long* ny) {
    std::string why;
    if (!read_pgm(name, u, nx, ny, &why)) fail("cannot read input image \"" + name + "\": " + why);
}

template <typename T, typename Policy>
void write_output_image(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u,
                        long nx, long ny) {
    std::string why;
    if (!write_pgm<T, Policy>(name, comments, u, nx, ny, &why))
        fail("cannot write output image \"" + name + "\": " + why);
}

}  // namespace grey
