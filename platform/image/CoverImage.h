#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova::image {

// The side of the square that every cached cover fits in.
inline constexpr int coverSide = 512;
inline constexpr int coverQuality = 85;

// The picture, a JPEG or a PNG told apart by its content, as a JPEG that fits
// maxSide x maxSide and is never enlarged; a PNG's transparency is shown
// over white. Nothing for any other content, a picture that cannot be
// decoded, or one whose size would take unreasonable work (beyond tens of
// millions of pixels). The memory used stays near that of the result.
std::optional<std::string> coverJpeg(std::string_view picture, int maxSide = coverSide);

// The name of a picture in the art folder: its XXH3 128-bit hash in
// lower-case hexadecimal (the canonical order `xxhsum -H2` prints).
std::string contentHash(std::string_view bytes);

} // namespace kova::image
