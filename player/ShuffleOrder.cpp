/*
 * Builds a shuffled round as a vector of item indexes and walks it with a cursor. start() fills
 * the vector from a seed, restore() repeats that and then sets the cursor, and the peek and step
 * methods only read or move the cursor. Equal size, first item and seed give the same order, so a
 * round can be kept as four numbers.
 */
#include "player/ShuffleOrder.h"

#include <limits>
#include <utility>

namespace kova {
namespace {

// SplitMix64: small, fast and the same on every platform, so that a stored
// seed draws the same round again after a restart.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Below `bound` (above 0); the bias of the multiply is far below anything audible.
    std::size_t below(std::size_t bound) {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
    }

  private:
    std::uint64_t state_;
};

} // namespace

void ShuffleOrder::start(std::size_t size, std::size_t first, std::uint64_t seed) {
    order_.clear();
    cursor_ = 0;
    seed_ = seed;
    // Items are stored in 32 bits. A rejected call leaves the round empty, which restore() relies
    // on.
    if (size == 0 || first >= size || size > std::numeric_limits<std::uint32_t>::max())
        return;
    order_.reserve(size);
    order_.push_back(static_cast<std::uint32_t>(first));
    for (std::size_t i = 0; i < size; ++i) {
        if (i != first)
            order_.push_back(static_cast<std::uint32_t>(i));
    }
    // Fisher-Yates over everything after the first item.
    Random random(seed);
    // Slot i swaps with a slot from 1 to i, so slot 0 keeps the chosen first item. With 4 items, i
    // = 3 draws 1 to 3 and i = 2 draws 1 or 2.
    for (std::size_t i = size - 1; i > 1; --i)
        std::swap(order_[i], order_[1 + random.below(i)]);
}

bool ShuffleOrder::restore(std::size_t size, std::size_t first, std::uint64_t seed,
                           std::size_t cursor) {
    start(size, first, seed);
    if (order_.empty() || cursor >= order_.size()) {
        clear();
        return false;
    }
    cursor_ = cursor;
    return true;
}

void ShuffleOrder::clear() {
    order_.clear();
    cursor_ = 0;
}

std::optional<std::size_t> ShuffleOrder::peekNext() const {
    // Adding to the cursor, not subtracting from the size, keeps an empty round from wrapping
    // below zero.
    if (cursor_ + 1 >= order_.size())
        return std::nullopt;
    return order_[cursor_ + 1];
}

std::optional<std::size_t> ShuffleOrder::peekPrevious() const {
    if (order_.empty() || cursor_ == 0)
        return std::nullopt;
    return order_[cursor_ - 1];
}

void ShuffleOrder::stepForward() {
    if (cursor_ + 1 < order_.size())
        ++cursor_;
}

void ShuffleOrder::stepBack() {
    if (cursor_ > 0)
        --cursor_;
}

bool ShuffleOrder::advanceTo(std::size_t item) {
    for (std::size_t i = cursor_; i < order_.size(); ++i) {
        if (order_[i] == item) {
            cursor_ = i;
            return true;
        }
    }
    return false;
}

std::size_t ShuffleOrder::firstOfRound(std::size_t size, std::size_t last, std::uint64_t seed) {
    if (size <= 1)
        return 0;
    Random random(seed ^ 0x5DEECE66Dull);
    const std::size_t pick = random.below(size - 1);
    // Shifting picks from `last` upward skips it: with size 5 and last 2, picks 0 to 3 become 0,
    // 1, 3, 4.
    return pick >= last ? pick + 1 : pick;
}

std::uint64_t ShuffleOrder::nextSeed(std::uint64_t seed) {
    return Random(seed).next();
}

} // namespace kova
