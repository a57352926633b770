/*
 * Writes the events by appending JSON text straight to a string. An item is its id, then the
 * members, then its art, and whatever follows the id brings its own leading comma. That is why
 * members can be written ahead without knowing the id or the cover, and pasted in later unchanged.
 */
#include "index/MetaEvents.h"

#include "server/CoverArt.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace kova {
namespace {

// `,"key":` then the value; the member is left out when the text cannot be
// written (tags are made UTF-8 when read, so that does not happen).
void putText(std::string& out, std::string_view key, std::string_view value) {
    if (value.empty())
        return;
    const std::size_t before = out.size();
    out += ",\"";
    out += key;
    out += "\":";
    // Goes back to before the comma, so that the key does not stay behind without a value.
    if (!appendJsonString(out, value))
        out.resize(before);
}

void putNumber(std::string& out, std::string_view key, std::int64_t value) {
    // Zero and negative numbers count as not known, so no minus sign is ever written.
    if (value <= 0)
        return;
    out += ",\"";
    out += key;
    out += "\":";
    // The largest 64-bit value has 19 digits, so the conversion cannot run out of room.
    char digits[24];
    const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, end);
}

// A cover's name: hexadecimal digits, nothing to escape. A row of the cache
// that holds anything else names no cover.
bool isHash(std::string_view art) {
    return !art.empty() && std::all_of(art.begin(), art.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

void beginItem(std::string& out, std::string_view id) {
    out += "{\"id\":";
    if (!appendJsonString(out, id))
        out += "\"\"";
}

void endItem(std::string& out, std::string_view art) {
    // Any other name, capitals included, only loses the art member; the item is still closed
    // properly.
    if (isHash(art)) {
        out += R"(,"art":")";
        out += artURLPrefix;
        out += art;
        out += '"';
    }
    out += '}';
}

} // namespace

void appendMetaMembers(std::string& out, const platform::MediaTags& tags) {
    putText(out, "title", tags.title);
    putText(out, "artist", tags.artist);
    putText(out, "album", tags.album);
    putText(out, "albumArtist", tags.albumArtist);
    putNumber(out, "track", tags.track);
    putNumber(out, "disc", tags.disc);
    putNumber(out, "year", tags.year);
    putText(out, "genre", tags.genre);
    putNumber(out, "dur", tags.durationMs);
}

void appendMetaItem(std::string& out, std::string_view id, const platform::MediaTags& tags,
                    std::string_view art) {
    beginItem(out, id);
    appendMetaMembers(out, tags);
    endItem(out, art);
}

void appendMetaItem(std::string& out, std::string_view id, std::string_view members,
                    std::string_view art) {
    beginItem(out, id);
    out += members;
    endItem(out, art);
}

std::string metaEvent(std::string_view items) {
    std::string event;
    // The start and end take 26 characters, so the text is built without growing again.
    event.reserve(items.size() + 32);
    event += metaEventStart;
    event += items;
    event += metaEventEnd;
    return event;
}

std::string indexingEvent(std::size_t done, std::size_t total) {
    return R"({"type":"indexing","done":)" + std::to_string(done) + R"(,"total":)" +
           std::to_string(total) + "}";
}

} // namespace kova
