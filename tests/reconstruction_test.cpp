// The reconstruction and its operators against their plain meaning: the
// elementary step repeated until nothing changes, written here on rows of
// values, on images whose fronts travel in every direction, on one thread
// and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/image_fixtures.hpp"
#include "morphology/chunk_queue.hpp"
#include "morphology/pixel_queue.hpp"
#include "morphology/reconstruction.hpp"
#include "tests/thread_dimension.hpp"

namespace {

using test::rows;

// The dilation (up) or erosion of every pixel by its clipped 3 x 3 square
// or cross.
rows elementary_step(const rows& image, bool cross, bool up) {
    const auto ny = static_cast<long>(image.size()), nx = static_cast<long>(image[0].size());
    rows result = image;
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x)
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) {
                    const long v = y + dy, w = x + dx;
                    if (v < 0 || v >= ny || w < 0 || w >= nx || (cross && dx != 0 && dy != 0)) continue;
                    result[y][x] = up ? std::max(result[y][x], image[v][w]) : std::min(result[y][x], image[v][w]);
                }
    return result;
}

rows reconstruction_by_repetition(const rows& mask, rows marker, bool cross, bool up) {
    for (;;) {
        rows next = elementary_step(marker, cross, up);
        for (std::size_t y = 0; y < next.size(); ++y)
            for (std::size_t x = 0; x < next[y].size(); ++x)
                next[y][x] = up ? std::min(next[y][x], mask[y][x]) : std::max(next[y][x], mask[y][x]);
        if (next == marker) return marker;
        marker = next;
    }
}

template <typename Pixel>
rows each_pixel(const rows& image, Pixel pixel) {
    rows result = image;
    for (std::size_t y = 0; y < image.size(); ++y)
        for (std::size_t x = 0; x < image[y].size(); ++x) result[y][x] = pixel(y, x, image[y][x]);
    return result;
}

// maxval where no path of equal values leads from the pixel to one with a
// neighbour beyond it (above for maxima), 0 elsewhere: the verdict "beaten"
// spread along equal neighbours until nothing changes.
rows regional_by_repetition(const rows& image, bool cross, bool maxima, float maxval) {
    const auto ny = static_cast<long>(image.size()), nx = static_cast<long>(image[0].size());
    auto neighbours = [&](long y, long x, const std::function<void(long, long)>& visit) {
        for (long dy = -1; dy <= 1; ++dy)
            for (long dx = -1; dx <= 1; ++dx) {
                const long v = y + dy, w = x + dx;
                if ((dx == 0 && dy == 0) || v < 0 || v >= ny || w < 0 || w >= nx || (cross && dx != 0 && dy != 0))
                    continue;
                visit(v, w);
            }
    };
    std::vector<std::vector<bool>> beaten(ny, std::vector<bool>(nx, false));
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x)
            neighbours(y, x, [&](long v, long w) {
                if (maxima ? image[v][w] > image[y][x] : image[v][w] < image[y][x]) beaten[y][x] = true;
            });
    for (bool changed = true; changed;) {
        changed = false;
        for (long y = 0; y < ny; ++y)
            for (long x = 0; x < nx; ++x)
                neighbours(y, x, [&](long v, long w) {
                    if (!beaten[y][x] && beaten[v][w] && image[v][w] == image[y][x]) beaten[y][x] = changed = true;
                });
    }
    return each_pixel(image, [&](std::size_t y, std::size_t x, float) { return beaten[y][x] ? 0.0F : maxval; });
}

float largest(const rows& image) {
    float most = image[0][0];
    for (const auto& row : image) most = std::max(most, *std::max_element(row.begin(), row.end()));
    return most;
}

// ---- The images.

// The same pseudo-random values on every machine.
rows random_image(long nx, long ny, unsigned levels, std::uint32_t seed) {
    rows image(ny, std::vector<float>(nx));
    for (auto& row : image)
        for (float& value : row) {
            seed = seed * 1664525u + 1013904223u;
            value = static_cast<float>((seed >> 16) % levels);
        }
    return image;
}

rows smooth_image(long nx, long ny) {
    rows image(ny, std::vector<float>(nx));
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x)
            image[y][x] = static_cast<float>((x - 7) * (x - 7) + (y - 4) * (y - 3) / 2 + 3 * ((x * y) % 5));
    return image;
}

// One dark corridor of width one through bright walls, from the top left
// corner back and forth down the whole image, and a dark room walled in
// off its side; the walls grow brighter along the way, so every step of the
// corridor is a value of its own.
rows serpentine_image(long nx, long ny) {
    rows image(ny, std::vector<float>(nx, 200));
    for (long y = 0; y < ny; y += 2) {
        for (long x = 0; x < nx; ++x) image[y][x] = static_cast<float>(y * nx + x) / 4;
        if (y + 1 < ny) {
            const long gap = (y / 2) % 2 == 0 ? nx - 1 : 0;
            image[y + 1][gap] = static_cast<float>(y * nx) / 4;
        }
    }
    if (ny > 3 && nx > 4) image[1][nx / 2] = 3;  // a dark pixel walled in between two corridors
    return image;
}

rows plateau_image() {
    return {
        {0, 0, 0, 0, 0, 0, 7, 7},
        {0, 4, 4, 4, 0, 0, 7, 1},
        {0, 4, 9, 4, 0, 2, 2, 1},
        {0, 4, 4, 4, 0, 2, 3, 2},
        {7, 0, 0, 0, 6, 2, 2, 2},
        {7, 7, 0, 6, 6, 6, 0, 5},
    };
}

struct image_case {
    const char* name;
    rows image;
};

std::vector<image_case> images() {
    return {
        {"random", random_image(19, 13, 256, 7)},
        {"random of four levels", random_image(16, 11, 4, 11)},
        {"random of many values", random_image(40, 30, 60000, 17)},
        {"smooth", smooth_image(20, 14)},
        {"serpentine", serpentine_image(17, 15)},
        {"plateaus", plateau_image()},
        {"constant", rows(5, std::vector<float>(6, 5))},
        {"one row", random_image(13, 1, 9, 3)},
        {"one column", random_image(1, 12, 9, 5)},
        {"two by three", random_image(2, 3, 9, 13)},
    };
}

// ---- The operations, each with its meaning.

struct operation_case {
    const char* name;
    std::function<void(long nx, long ny, long connectivity, grey::image_matrix<float> u)> run;
    std::function<rows(const rows& image, bool cross)> meaning;
};

// A marker that keeps the image on a few scattered pixels and lies at the
// far end of the range elsewhere: fronts start from single points.
rows sparse_marker(const rows& image, float elsewhere) {
    return each_pixel(image, [&](std::size_t y, std::size_t x, float v) { return (x * 7 + y * 3) % 11 == 0 ? v : elsewhere; });
}

// Runs f(mask, marker) with the image as mask and the sparse marker.
void reconstruct_sparse(long nx, long ny, grey::image_matrix<float> u, float elsewhere,
                        const std::function<void(grey::image_matrix<float>, grey::image_matrix<float>)>& f) {
    const rows marker = sparse_marker(test::rows_of(u, nx, ny), elsewhere);
    test::held_matrix<float> g(nx, ny, test::matrix_from(marker));
    f(u, g.u);
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) u[i][j] = g.u[i][j];
}

std::vector<operation_case> operations() {
    constexpr float maxval = 255;
    return {
        {"reconstruction by dilation",
         [](long nx, long ny, long c, grey::image_matrix<float> u) {
             reconstruct_sparse(nx, ny, u, -1, [&](auto mask, auto marker) {
                 grey::reconstruct_by_dilation(nx, ny, c, mask, marker);
             });
         },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, sparse_marker(image, -1), cross, true);
         }},
        {"reconstruction by erosion",
         [](long nx, long ny, long c, grey::image_matrix<float> u) {
             reconstruct_sparse(nx, ny, u, 1000, [&](auto mask, auto marker) {
                 grey::reconstruct_by_erosion(nx, ny, c, mask, marker);
             });
         },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, sparse_marker(image, 1000), cross, false);
         }},
        {"opening by reconstruction, m = 1",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::opening_by_reconstruction(nx, ny, 1, c, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, test::clipped_extreme(image, 1, true), cross, true);
         }},
        {"opening by reconstruction, m = 2",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::opening_by_reconstruction(nx, ny, 2, c, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, test::clipped_extreme(image, 2, true), cross, true);
         }},
        {"closing by reconstruction, m = 1",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::closing_by_reconstruction(nx, ny, 1, c, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, test::clipped_extreme(image, 1, false), cross, false);
         }},
        {"fill holes", [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::fill_holes(nx, ny, c, u); },
         [](const rows& image, bool cross) {
             const long ny = static_cast<long>(image.size()), nx = static_cast<long>(image[0].size());
             const float top = largest(image);
             const rows marker = each_pixel(image, [&](std::size_t y, std::size_t x, float v) {
                 const bool border = x == 0 || y == 0 || static_cast<long>(x) == nx - 1 || static_cast<long>(y) == ny - 1;
                 return border ? v : top;
             });
             return reconstruction_by_repetition(image, marker, cross, false);
         }},
        {"h-maxima, H = 2",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::h_maxima(nx, ny, c, 2, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, each_pixel(image, [](auto, auto, float v) { return v - 2; }),
                                                 cross, true);
         }},
        {"h-maxima, H = 0.5",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::h_maxima(nx, ny, c, 0.5F, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, each_pixel(image, [](auto, auto, float v) { return v - 0.5F; }),
                                                 cross, true);
         }},
        {"h-minima, H = 3",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::h_minima(nx, ny, c, 3, u); },
         [](const rows& image, bool cross) {
             return reconstruction_by_repetition(image, each_pixel(image, [](auto, auto, float v) { return v + 3; }),
                                                 cross, false);
         }},
        {"regional maxima",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::regional_maxima(nx, ny, c, maxval, u); },
         [](const rows& image, bool cross) { return regional_by_repetition(image, cross, true, maxval); }},
        {"regional minima",
         [](long nx, long ny, long c, grey::image_matrix<float> u) { grey::regional_minima(nx, ny, c, maxval, u); },
         [](const rows& image, bool cross) { return regional_by_repetition(image, cross, false, maxval); }},
    };
}

TEST(Reconstruction, EveryOperationEqualsTheElementaryStepRepeated) {
    test::one_thread_after restore;
    std::vector<long> thread_counts = test::thread_counts_beside_one();
    thread_counts.insert(thread_counts.begin(), 1);
    for (const operation_case& operation : operations())
        for (const long connectivity : {4L, 8L})
            for (const image_case& image : images()) {
                const rows expected = operation.meaning(image.image, connectivity == 4);
                for (const long threads : thread_counts) {
                    SCOPED_TRACE(std::string(operation.name) + ", connectivity " + std::to_string(connectivity) +
                                 ", " + image.name + ", " + test::threads_name(threads));
                    test::share_on(threads);
                    EXPECT_EQ(test::run_on(image.image,
                                           [&](long nx, long ny, grey::image_matrix<float> u) {
                                               operation.run(nx, ny, connectivity, u);
                                           }),
                              expected);
                }
            }
}

// What the operations are for, on images small enough to read.
TEST(Reconstruction, KeepsWholeShapesFillsHolesAndFindsPeaks) {
    const rows cells = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 8, 8, 8, 0, 0, 0},
        {0, 8, 8, 8, 8, 0, 6},
        {0, 8, 8, 8, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
    };
    // The 3 x 3 cell survives the erosion and comes back with its spur; the
    // lone bright pixel does not.
    EXPECT_EQ(test::run_on(cells, [](long nx, long ny, grey::image_matrix<float> u) {
                  grey::opening_by_reconstruction(nx, ny, 1, 8, u);
              }),
              each_pixel(cells, [](std::size_t, std::size_t x, float v) { return x == 6 ? 0.0F : v; }));

    const rows ring = {
        {1, 1, 1, 1, 1},
        {1, 5, 5, 5, 1},
        {1, 5, 0, 5, 1},
        {1, 5, 5, 5, 1},
        {1, 1, 1, 1, 1},
    };
    EXPECT_EQ(test::run_on(ring, [](long nx, long ny, grey::image_matrix<float> u) { grey::fill_holes(nx, ny, 8, u); }),
              each_pixel(ring, [](std::size_t y, std::size_t x, float v) { return y == 2 && x == 2 ? 5.0F : v; }));
    // A hole walled in on its four sides but open at its corners holds
    // water for the cross alone; through the corners it drains to 1.
    const rows corner_gap = {
        {1, 1, 1, 1},
        {1, 5, 5, 1},
        {1, 5, 0, 5},
        {1, 1, 5, 1},
    };
    auto filled_to = [&](float level) {
        return each_pixel(corner_gap, [&](std::size_t y, std::size_t x, float v) { return y == 2 && x == 2 ? level : v; });
    };
    EXPECT_EQ(test::run_on(corner_gap, [](long nx, long ny, grey::image_matrix<float> u) { grey::fill_holes(nx, ny, 4, u); }),
              filled_to(5));
    EXPECT_EQ(test::run_on(corner_gap, [](long nx, long ny, grey::image_matrix<float> u) { grey::fill_holes(nx, ny, 8, u); }),
              filled_to(1));

    const rows peaks = {{1, 4, 1, 1, 9, 1, 2}};
    EXPECT_EQ(test::run_on(peaks, [](long nx, long ny, grey::image_matrix<float> u) { grey::h_maxima(nx, ny, 8, 3, u); }),
              (rows{{1, 1, 1, 1, 6, 1, 1}}));
    EXPECT_EQ(test::run_on(peaks, [](long nx, long ny, grey::image_matrix<float> u) {
                  grey::regional_maxima(nx, ny, 8, 255, u);
              }),
              (rows{{0, 255, 0, 0, 255, 0, 255}}));
}

// The queue gives back what it was given in order, across every growth of
// its ring, whatever part of the ring the oldest pixel sits in.
TEST(PixelQueue, FirstInFirstOutAcrossGrowth) {
    grey::pixel_queue queue;
    queue.start(1000, 1);
    long pushed = 0, popped = 0;
    for (long round = 0; round < 40; ++round) {
        for (long k = 0; k < 3 * round + 5; ++k, ++pushed) queue.push(pushed % 997 + 1, pushed % 1000 + 1);
        for (long k = 0; k < round; ++k, ++popped) {
            long i = 0, j = 0;
            queue.pop(&i, &j);
            ASSERT_EQ(i, popped % 997 + 1);
            ASSERT_EQ(j, popped % 1000 + 1);
        }
    }
    EXPECT_EQ(queue.size(), static_cast<std::uint64_t>(pushed - popped));
    EXPECT_GT(queue.capacity, 64u);
    queue.release();
}

// The queues in order of value give back the least key first, as a sorted
// reference does, under the one use the propagation makes of them: a key
// pushed is never below the last popped. Keys that differ from the last in
// any of their lower 20 bits and climb to 2^30, a few pixels each, so that entries move down through many buckets; the wide
// entries keep pixel words beyond 32 bits.
template <typename Queue>
void pops_in_order(Queue& queue, std::uint64_t pixel_bits) {
    std::multimap<std::uint32_t, std::uint64_t> reference;
    std::uint32_t state = 99, last = 0;
    long popped = 0;
    for (long round = 0; round < 300; ++round) {
        for (long k = 0; k < 1 + round % 7; ++k) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t key = last + (state >> (12 + state % 20));  // never past 2^32
            const std::uint64_t pixel = (static_cast<std::uint64_t>(state) << 7 | round) & pixel_bits;
            ASSERT_TRUE(queue.push(key, pixel));
            reference.emplace(key, pixel);
        }
        for (long k = 0; k < 1 + round % 5 && !reference.empty(); ++k, ++popped) {
            std::uint32_t key = 0;
            std::uint64_t pixel = 0;
            ASSERT_TRUE(queue.pop(&key, &pixel));
            ASSERT_EQ(key, reference.begin()->first) << "pop " << popped;
            // Among equal keys any order will do: that pixel must be one of them.
            auto [from, to] = reference.equal_range(key);
            auto it = std::find_if(from, to, [&](const auto& entry) { return entry.second == pixel; });
            ASSERT_NE(it, to) << "pop " << popped;
            reference.erase(it);
            last = key;
        }
    }
    while (!reference.empty()) {
        std::uint32_t key = 0;
        std::uint64_t pixel = 0;
        ASSERT_TRUE(queue.pop(&key, &pixel));
        ASSERT_EQ(key, reference.begin()->first);
        reference.erase(reference.find(key));
    }
    std::uint32_t key = 0;
    std::uint64_t pixel = 0;
    EXPECT_FALSE(queue.pop(&key, &pixel));
}

TEST(PixelQueue, LevelQueuesGiveTheLeastKeyFirst) {
    grey::chunk_queue<grey::narrow_entry> narrow;
    narrow.start_growing();
    pops_in_order(narrow, 0xffffffffu);
    // More entries than one slab holds, all of one key, come back every one.
    const long many = 3 * grey::chunk_queue<grey::narrow_entry>::slab_chunks * 256;
    for (long k = 0; k < many; ++k) ASSERT_TRUE(narrow.push(7, static_cast<std::uint64_t>(k)));
    ASSERT_NE(narrow.last_slab, nullptr);
    EXPECT_NE(narrow.last_slab->previous, nullptr);
    std::vector<bool> seen(static_cast<std::size_t>(many), false);
    std::uint32_t key = 0;
    std::uint64_t pixel = 0;
    for (long k = 0; k < many; ++k) {
        ASSERT_TRUE(narrow.pop(&key, &pixel));
        ASSERT_EQ(key, 7u);
        ASSERT_LT(pixel, static_cast<std::uint64_t>(many));
        EXPECT_FALSE(seen[pixel]) << pixel;
        seen[pixel] = true;
    }
    EXPECT_FALSE(narrow.pop(&key, &pixel));
    narrow.release();
    grey::chunk_queue<grey::wide_entry> wide;
    wide.start_growing();
    pops_in_order(wide, ~std::uint64_t{0} >> 1);
    wide.release();
    using queue = grey::chunk_queue<grey::narrow_entry>;
    std::vector<double> block(static_cast<std::size_t>(queue::bytes_for(64)) / sizeof(double));
    queue in_block;
    in_block.start(block.data(), 64);
    pops_in_order(in_block, 0xffffffffu);
    EXPECT_FALSE(in_block.overflowed);
}

// A queue in a block out of chunks says so and gives nothing more.
TEST(PixelQueue, AQueueInABlockOutOfRoomOverflows) {
    using chunked = grey::chunk_queue<grey::narrow_entry>;
    std::vector<double> block(static_cast<std::size_t>(chunked::bytes_for(2)) / sizeof(double));
    chunked queue;
    queue.start(block.data(), 2);
    bool room = true;
    // Keys in three buckets need three chunks.
    for (std::uint32_t key : {1u, 2u, 4u}) room = queue.push(key, key) && room;
    EXPECT_FALSE(room);
    EXPECT_TRUE(queue.overflowed);
    std::uint32_t key = 0;
    std::uint64_t pixel = 0;
    EXPECT_FALSE(queue.pop(&key, &pixel));
}

// Keys that arrive below the last one popped come back before the rest:
// those that rise from where the heap below starts afresh in order, one
// below even that in any order before them; the least key is read without
// taking it and always names the entry that pops next. A queue in a block
// gets every chunk back once its entries are gone.
TEST(PixelQueue, KeysBelowTheFloorComeFirst) {
    using chunked = grey::chunk_queue<grey::narrow_entry>;
    std::vector<double> block(static_cast<std::size_t>(chunked::bytes_for(40)) / sizeof(double));
    chunked queue;
    queue.start(block.data(), 40);
    std::uint32_t key = 0;
    std::uint64_t pixel = 0;
    EXPECT_FALSE(queue.least(&key));
    std::vector<std::uint32_t> order;
    auto pop_one = [&] {
        std::uint32_t least = 0;
        ASSERT_TRUE(queue.least(&least));
        ASSERT_TRUE(queue.pop(&key, &pixel));
        EXPECT_EQ(key, least);
        EXPECT_EQ(pixel, key + 1u);
        order.push_back(key);
    };
    auto push = [&](std::initializer_list<std::uint32_t> keys) {
        for (std::uint32_t k : keys) ASSERT_TRUE(queue.push(k, k + 1));
    };
    push({900, 40, 77, 40});
    pop_one();
    push({10, 12, 11, 30, 12, 5, 3, 50, 40});
    for (int k = 0; k < 7; ++k) pop_one();
    // Below the floor of 40 again, once the heap below is empty: it starts
    // afresh at 20, under the 30 it last gave.
    push({20, 25});
    while (queue.least(&key)) pop_one();
    EXPECT_EQ(order, (std::vector<std::uint32_t>{40, 3, 5, 10, 11, 12, 12, 30, 20, 25, 40, 40, 50, 77, 900}));
    EXPECT_FALSE(queue.pop(&key, &pixel));
    for (long k = 0; k < 40 * chunked::chunk_entries; ++k) ASSERT_TRUE(queue.push(1000, 1));
    EXPECT_FALSE(queue.push(1000, 1));
    EXPECT_TRUE(queue.overflowed);
    EXPECT_FALSE(queue.least(&key));
    EXPECT_FALSE(queue.pop(&key, &pixel));
}

// Queues that share a block take it as they need it: one may take most of
// it, another the rest, and the first that needs a chunk past its end
// overflows alone. The chunks a queue empties stay its own, for its next
// entries.
TEST(PixelQueue, QueuesSharingABlockTakeWhatEachNeeds) {
    using chunked = grey::chunk_queue<grey::narrow_entry>;
    // Not a whole number of takes: the last take is short.
    constexpr long count = 4 * chunked::chunks_a_take - 3;
    std::vector<double> block(static_cast<std::size_t>(chunked::bytes_for(count)) / sizeof(double));
    chunked::shared_block shared;
    shared.chunks = reinterpret_cast<chunked::chunk*>(block.data());
    shared.count = count;
    chunked most, rest;
    most.start(&shared);
    rest.start(&shared);
    // One key a queue, so that every chunk is full: `most` needs 20 chunks
    // and takes 24, `rest` the last 5.
    auto fill = [](chunked& queue, long chunks, std::uint32_t key) {
        for (long k = 0; k < chunks * chunked::chunk_entries; ++k)
            if (!queue.push(key, static_cast<std::uint64_t>(k))) return false;
        return true;
    };
    ASSERT_TRUE(fill(most, 20, 7));
    ASSERT_TRUE(fill(rest, count - 24, 9));
    EXPECT_FALSE(rest.push(9, 0));
    EXPECT_TRUE(rest.overflowed);
    EXPECT_FALSE(most.overflowed);
    std::uint32_t key = 0;
    std::uint64_t pixel = 0;
    std::vector<bool> seen(20 * chunked::chunk_entries, false);
    while (most.pop(&key, &pixel)) {
        ASSERT_EQ(key, 7u);
        ASSERT_LT(pixel, seen.size());
        EXPECT_FALSE(seen[pixel]);
        seen[pixel] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 20 * chunked::chunk_entries);
    // Its 24 chunks again, and not one more.
    EXPECT_TRUE(fill(most, 24, 7));
    EXPECT_FALSE(most.push(7, 0));
}

}  // namespace
