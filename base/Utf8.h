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

// The bytes with every byte that starts no well-formed sequence replaced by
// U+FFFD, the replacement character; well-formed text comes back unchanged.
std::string repairedUtf8(std::string_view bytes);

// The longest start of well-formed UTF-8 `text` that is at most `maxBytes`
// long and does not cut a character in two.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

} // namespace kova
