#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Standard RFC 4648 base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);

// Strict standard base64: the length must be a multiple of 4, only the
// standard alphabet, "=" only as one or two final characters. Nothing on any
// deviation.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace kova
