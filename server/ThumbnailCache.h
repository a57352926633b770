#pragma once

#include "base/LibraryRoot.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The thumbnail cache: the real folder ".thumbs" directly inside the library
// folder, one JPEG per video path and modification time. Every read and write
// goes beneath the library root and never through a link, so neither a
// ".thumbs" that is a link nor an entry that links elsewhere leads out.
namespace thumbnailCache {

inline constexpr std::string_view folderName = ".thumbs";
// No thumbnail of 320 x 320 comes near this; a larger file was not made here
// and is not read (it would cost the main loop a long read).
inline constexpr std::int64_t maxFileBytes = 1 << 20;

// djb2 over the bytes: 5381, then hash * 33 + byte for each, modulo 2^64.
std::uint64_t hash(std::string_view bytes);

// Seconds since the epoch cut toward zero; the system keeps times before 1970
// as a negative second plus a positive fraction.
std::int64_t wholeSeconds(const struct timespec& time);

// "<hash of path in lower-case hex>-<modified seconds>.jpg".
std::string fileName(std::string_view path, std::int64_t modifiedSeconds);

// The cached picture: a regular file of 1 to maxFileBytes bytes; nothing
// otherwise (a miss).
std::optional<std::string> read(const LibraryRoot& root, const std::string& name);

// Stores the picture atomically, making the folder when it is missing. False
// when it could not be stored; a later request then makes it again.
bool write(const LibraryRoot& root, const std::string& name, std::string_view jpeg);

} // namespace thumbnailCache
} // namespace kova
