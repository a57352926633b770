#pragma once

#include "base/Json.h"
#include "base/MediaTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova {

// Subfolders of the documents folder that get a listing in the browse map.
inline constexpr std::size_t maxBrowseFolders = 501;

// "video", "audio" or "" for a file name, by its extension.
std::string_view kind(std::string_view name);

// The twelve-key media entry of the file at an absolute path. Attributes that
// cannot be read give size 0 and date 0.
JsonObject entry(const std::string& path);

// Every media file below the folder (hidden names and links into folders left
// out), in title order. Empty when the folder cannot be read.
JsonArray mediaFiles(const std::string& folder);

// One folder's listing: {path, parent, dirs (name order), files (title order)}.
JsonObject browseObject(const std::string& folder);

// The documents folder's listing and those of its first 501 subfolders in
// walk order, each as compact JSON text under the folder's path.
JsonObject browseMap(const std::string& documents);

struct MediaCounts {
    std::int64_t audio = 0;
    std::int64_t video = 0;
    std::int64_t items = 0;
};

// The scan, its counts and the browse map of the documents folder from one
// walk, equal to what mediaFiles and browseMap give.
struct LibraryReading {
    JsonArray files; // empty unless asked for
    MediaCounts counts;
    JsonObject browse;
};
LibraryReading readLibrary(const std::string& documents, bool withFiles);

// The counts of mediaFiles' result, without building its entries.
MediaCounts mediaCounts(const std::string& folder);

MediaCounts countMedia(const JsonArray& files);

// The key of title and name order: the NFC form, compared byte by byte (which
// for UTF-8 is code-point order).
std::string sortKey(std::string_view text);

} // namespace kova
