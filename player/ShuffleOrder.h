#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kova {

// The order in which shuffle plays a queue: rounds that visit every item once,
// each a random permutation drawn from a seed and led by a chosen item, with a
// cursor on the item playing. Going back moves the cursor back, so previous
// retraces what was played and next then replays the same order.
class ShuffleOrder {
  public:
    // A new round over `size` items that begins with `first` (below `size`).
    void start(std::size_t size, std::size_t first, std::uint64_t seed);
    // The same round again at `cursor`; false (and no round) when the values
    // cannot come from start() with that size.
    bool restore(std::size_t size, std::size_t first, std::uint64_t seed, std::size_t cursor);
    void clear();

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    std::size_t current() const { return order_[cursor_]; }
    std::optional<std::size_t> peekNext() const;
    std::optional<std::size_t> peekPrevious() const;
    void stepForward();
    void stepBack();
    // Moves the cursor to `item` when the round holds it at or after the
    // cursor (an item that started by itself); false otherwise.
    bool advanceTo(std::size_t item);

    std::uint64_t seed() const { return seed_; }
    std::size_t first() const { return order_.empty() ? 0 : order_.front(); }
    std::size_t cursor() const { return cursor_; }

    // The item a next round over `size` items begins with: any but `last`,
    // unless it is the only one.
    static std::size_t firstOfRound(std::size_t size, std::size_t last, std::uint64_t seed);
    // A new seed drawn from an old one, for the round after it.
    static std::uint64_t nextSeed(std::uint64_t seed);

  private:
    std::vector<std::uint32_t> order_;
    std::size_t cursor_ = 0;
    std::uint64_t seed_ = 0;
};

} // namespace kova
