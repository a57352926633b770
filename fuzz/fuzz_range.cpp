// Range headers come from the page: whatever the text and size, a range that
// comes back lies inside the file and starts at or before its end.
#include "server/RangeParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t fileSize = 1000;
    if (size >= sizeof fileSize) {
        std::memcpy(&fileSize, data, sizeof fileSize);
        data += sizeof fileSize;
        size -= sizeof fileSize;
    }
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto range = kova::parseRange(header, fileSize);
    if (range && (fileSize < 1 || range->start < 0 || range->start > range->end ||
                  range->end > fileSize - 1))
        std::abort();
    return 0;
}
