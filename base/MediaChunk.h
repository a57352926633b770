#pragma once

#include <cstdint>

namespace kova {

// The most bytes one media answer of the kova scheme carries. The scheme
// handler cuts every answer to it and the web process's source never asks
// for more, so both read it from here.
inline constexpr std::int64_t mediaChunkSize = 2'097'152;

} // namespace kova
