// What both programs take from their table of operations (gorsel_operations,
// tavin_operations): the row a menu choice names, and the command line's
// words in table order. A row has at least a `word`.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace grey {

// The row of `choice`, or nullptr for a choice of none (below 0 or past the
// table): that leaves the image as read.
template <typename Row>
const Row* row_of(std::span<const Row> rows, long choice) {
    return choice >= 0 && choice < static_cast<long>(rows.size()) ? &rows[choice] : nullptr;
}

// The operations' words on the command line, in table order.
template <typename Row>
std::vector<std::string> words_of(std::span<const Row> rows) {
    std::vector<std::string> words;
    for (const Row& row : rows) words.emplace_back(row.word);
    return words;
}

}  // namespace grey
