#pragma once

#include <cstdint>

namespace kova {

// A modification time as media entries carry it: milliseconds since 1970,
// with the fraction the file system keeps. Every place that compares such
// times computes them here, so equal times give equal numbers.
double millisecondsSinceEpoch(std::int64_t seconds, std::int64_t nanoseconds);

// The same for a time in nanoseconds since 1970.
double millisecondsSinceEpoch(std::int64_t nanoseconds);

} // namespace kova
