#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova {

// The length of the well-formed UTF-8 sequence that starts at `p` with a byte
// of 0x80 or more, or 0 when there is none: no overlongs, no surrogates, at
// most U+10FFFF, and all of it before `end`.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The bytes with every part that is not well-formed UTF-8 replaced by U+FFFD,
// one per maximal ill-formed run.
std::string repairedUtf8(std::string_view bytes);

} // namespace kova
