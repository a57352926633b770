// Any bytes as a kova URL, and as a path: decoding never crashes and gives
// UTF-8 or nothing; a UTF-8 path survives encoding and decoding unchanged.

#include "base/Base64.h"
#include "base/MediaTypes.h"
#include "base/Utf8.h"
#include "server/PathCodec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto path = pathFromKova(bytes))
        check(isValidUtf8(*path));
    (void)isThumbnailRequest(bytes);
    (void)mimeForPath(bytes);

    check(base64Decode(base64Encode(bytes)) == bytes);
    if (isValidUtf8(bytes)) {
        check(pathFromKova(mediaURLForPath(bytes)) == bytes);
        check(pathFromKova(thumbURLForPath(bytes)) == bytes);
        check(!isThumbnailRequest(mediaURLForPath(bytes)));
        check(isThumbnailRequest(thumbURLForPath(bytes)));
    }
    return 0;
}
