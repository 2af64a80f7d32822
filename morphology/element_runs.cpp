#include "morphology/element_runs.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace grey {

namespace {

// Consecutive pixels of one column (along y) or row (along x) joined into runs.
std::vector<element_run> join(std::vector<std::pair<long, long>> pixels, bool along_y) {
    // Sort by the line the run lies on, then along it.
    auto line = [along_y](const std::pair<long, long>& p) { return along_y ? p.first : p.second; };
    auto place = [along_y](const std::pair<long, long>& p) { return along_y ? p.second : p.first; };
    std::sort(pixels.begin(), pixels.end(), [&](const auto& a, const auto& b) {
        return line(a) != line(b) ? line(a) < line(b) : place(a) < place(b);
    });
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    std::vector<element_run> runs;
    for (std::size_t k = 0; k < pixels.size();) {
        std::size_t e = k + 1;
        while (e < pixels.size() && line(pixels[e]) == line(pixels[k]) &&
               place(pixels[e]) == place(pixels[e - 1]) + 1)
            ++e;
        runs.push_back({pixels[k].first, pixels[k].second, static_cast<long>(e - k)});
        k = e;
    }
    return runs;
}

}  // namespace

element_runs runs_of(const structuring_element& element, long nx, long ny) {
    const long cx = std::min(element_reach_x(element), std::max(nx - 1, 0L));
    const long cy = std::min(element_reach_y(element), std::max(ny - 1, 0L));
    element_runs result;
    if (element.shape == element_shape::line) {
        // One pixel for each t; only those within reach of the image count,
        // and along its own axis t is the offset itself.
        std::vector<std::pair<long, long>> pixels;
        const bool along_x = line_along_x(element);
        const long reach = std::min(element.half_x, along_x ? cx : cy);
        for (long t = -reach; t <= reach; ++t) {
            long dx = 0, dy = 0;
            line_pixel(element, t, &dx, &dy);
            if (std::labs(dx) <= cx && std::labs(dy) <= cy) pixels.emplace_back(dx, dy);
        }
        std::vector<element_run> columns = join(pixels, true), rows = join(pixels, false);
        result.along_y = columns.size() <= rows.size();
        result.runs = result.along_y ? std::move(columns) : std::move(rows);
    } else {
        // Each column is one interval, and so is each row: the rows of a
        // square, rectangle, disk or diamond are its columns transposed
        // (for a rectangle with W and H swapped).
        structuring_element turned = element;
        std::swap(turned.half_x, turned.half_y);
        const bool along_y = cx <= cy;  // as many runs as pixels across
        const structuring_element& walked = along_y ? element : turned;
        const long across = along_y ? cx : cy, along = along_y ? cy : cx;
        result.along_y = along_y;
        for (long a = -across; a <= across; ++a) {
            long lo = 0, hi = 0;
            if (!element_column(walked, a, &lo, &hi)) continue;
            lo = std::max(lo, -along);
            hi = std::min(hi, along);
            if (lo > hi) continue;
            result.runs.push_back(along_y ? element_run{a, lo, hi - lo + 1} : element_run{lo, a, hi - lo + 1});
        }
    }
    std::stable_sort(result.runs.begin(), result.runs.end(),
                     [](const element_run& a, const element_run& b) { return a.length < b.length; });
    return result;
}

}  // namespace grey
