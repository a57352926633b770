#pragma once

#include "base/Json.h"
#include "platform/api/MetadataReader.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kova {

// The events are written as JSON text at once: what the index knows goes to
// the page thousands of items at a time, and the page takes JSON text.

// Appends one item of a meta event: the metadata of the media entry `id`,
// complete, with the members the file does not know left out. `art` is the
// content hash of its cover, empty for none.
void appendMetaItem(std::string& out, std::string_view id, const platform::MediaTags& tags,
                    std::string_view art);

// The same from the item's members between its id and its art, written ahead
// by appendMetaMembers.
void appendMetaItem(std::string& out, std::string_view id, std::string_view members,
                    std::string_view art);
void appendMetaMembers(std::string& out, const platform::MediaTags& tags);

// {"type":"meta","items":[...]} around items written by appendMetaItem and
// separated by commas.
std::string metaEvent(std::string_view items);
inline constexpr std::string_view metaEventStart = R"({"type":"meta","items":[)";
inline constexpr std::string_view metaEventEnd = "]}";

// {"type":"indexing","done":N,"total":M}
std::string indexingEvent(std::size_t done, std::size_t total);

} // namespace kova
