#pragma once

#include <string>
#include <string_view>

namespace kova {

// The canonical composition (Unicode NFC) of UTF-8 text. Text that is not
// UTF-8 comes back unchanged.
std::string toNfc(std::string_view utf8);

} // namespace kova
