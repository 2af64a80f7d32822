// A structuring element clipped to an image, as a union of runs: straight
// stretches of consecutive pixels, all along y or all along x. Erosion by the
// element is the minimum over its runs of the erosion by each run, and the
// erosion by a run of length L is a table of minima over L consecutive
// pixels, shifted to where the run starts; runs of equal length share one
// table (element_kernel.cpp).
#pragma once

#include <vector>

#include "morphology/structuring_element.hpp"

namespace grey {

struct element_run {
    long dx, dy;  // the offset of its first pixel
    long length;  // pixels, at least 1, towards larger y (along_y) or x
};

struct element_runs {
    bool along_y = true;
    std::vector<element_run> runs;  // sorted by length
};

// The runs of the element's pixels that an image of nx x ny can reach
// (|dx| < nx, |dy| < ny), along y or along x, whichever needs fewer; along y,
// down the columns as they lie in storage, where both need as many.
element_runs runs_of(const structuring_element& element, long nx, long ny);

}  // namespace grey
