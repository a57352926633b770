#pragma once

#include "base/Json.h"
#include "platform/api/MetadataReader.h"

#include <cstddef>
#include <string_view>

namespace kova {

// One item of a meta event: the metadata of the media entry `id`, complete,
// with the members the file does not know left out. `art` is the content hash
// of its cover, empty for none.
JsonObject metaItem(std::string_view id, const platform::MediaTags& tags, std::string_view art,
                    const boost::json::storage_ptr& storage = {});

// {"type": "meta", "items": [...]}
JsonValue metaEvent(JsonArray items);

// {"type": "indexing", "done": N, "total": M}
JsonValue indexingEvent(std::size_t done, std::size_t total);

} // namespace kova
