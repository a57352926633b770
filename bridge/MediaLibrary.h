#pragma once

#include "base/Json.h"
#include "base/MediaTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kova {

// Subfolders of the library folder that get a listing in the browse map.
inline constexpr std::size_t maxBrowseFolders = 501;

// A media entry's `id`: "i" and the signed decimal of the FNV-1a hash of the
// path, the same in every run.
struct EntryId {
    char text[24] = {'i'};
    std::size_t length = 1;
    std::string_view view() const { return {text, length}; }
};
EntryId entryId(std::string_view path);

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

// The library folder's listing and those of its first 501 subfolders in walk
// order, each as compact JSON text under the folder's path.
JsonObject browseMap(const std::string& libraryFolder);

struct MediaCounts {
    std::int64_t audio = 0;
    std::int64_t video = 0;
    std::int64_t items = 0;
};

// How the listings of the folders below the library folder are written.
//
// Compact: a listing is an array of four texts, [parent, the folder's own
// name, its folders' names, its files], the lists with "/" between their
// items (no name holds a slash). Each file is four items: its name, the first
// letter of its kind and its extension ("amp3"), and its size and date as the
// listing's JSON text writes them. Everything else in a listing follows from
// these and the folder's path, so the start script can make the same JSON
// text in the page when the page first reads the listing, from a sixth of
// the text.
enum class SubfolderListings { Text, Compact };

// The scan, its counts and the browse map of the library folder from one
// walk, equal to what mediaFiles and browseMap give.
struct LibraryReading {
    JsonArray files; // empty unless asked for
    MediaCounts counts;
    // With compact subfolder listings, the library folder's own listing only.
    JsonObject browse;
    JsonObject compact; // the compact subfolder listings under their paths, when asked for
};
// `beforeRead`, when given, hears of each visible folder (the library folder
// first) before it is read.
using FolderVisitor = std::function<void(const std::string& folder)>;
LibraryReading readLibrary(const std::string& libraryFolder, bool withFiles,
                           const FolderVisitor& beforeRead = {},
                           SubfolderListings subfolders = SubfolderListings::Text);

// The counts of mediaFiles' result, without building its entries.
MediaCounts mediaCounts(const std::string& folder);

MediaCounts countMedia(const JsonArray& files);

// The key of title and name order: the NFC form, compared byte by byte (which
// for UTF-8 is code-point order).
std::string sortKey(std::string_view text);

} // namespace kova
