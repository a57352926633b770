#pragma once

#include "platform/api/MetadataReader.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::taglib {

// What TagLib finds in one media file.
struct TagReading {
    // Everything but the cover's hash; texts are UTF-8 on one line.
    platform::MediaTags tags;
    // The front cover as stored (the first picture when none is marked as
    // the front); empty when the file has none or it is larger than
    // maxPictureBytes.
    std::string picture;
    // TagLib knew the format and found its audio properties.
    bool understood = false;
};

// Pictures beyond this are no cover anyone made for a list.
inline constexpr std::size_t maxPictureBytes = 32 * 1024 * 1024;
// Reading one file never takes more of it than this, whatever its tags claim.
inline constexpr std::size_t maxBytesRead = 128 * 1024 * 1024;
// Tag texts are cut to this many bytes.
inline constexpr std::size_t maxTextBytes = 1024;

// Reads the tags, the duration and the front cover of the open regular file
// `fd`, whose name ends in `extension` (lower case). The format is chosen by
// the extension and, when that fails, by the content. Never throws.
TagReading readTags(int fd, std::string_view extension);

// A tag text as the index keeps it: valid UTF-8, line breaks and other
// control characters turned into spaces, no spaces around it, and at most
// maxTextBytes long (cut between characters).
std::string cleanText(std::string_view text);

} // namespace kova::taglib
