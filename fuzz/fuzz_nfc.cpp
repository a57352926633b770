// Canonical composition of arbitrary bytes: text that is not UTF-8 comes back
// unchanged; otherwise the result is UTF-8, composing it again changes
// nothing, and the sort key of the text is that result.
#include "base/Utf8.h"
#include "bridge/MediaLibrary.h"
#include "bridge/Nfc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string composed = kova::toNfc(text);
    if (!kova::isValidUtf8(text)) {
        if (composed != text)
            std::abort();
        return 0;
    }
    if (!kova::isValidUtf8(composed) || kova::toNfc(composed) != composed ||
        kova::sortKey(text) != composed)
        std::abort();
    return 0;
}
