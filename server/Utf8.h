#pragma once

#include <string_view>

namespace kova {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

} // namespace kova
