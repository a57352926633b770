#include "index/MetaEvents.h"

#include "server/CoverArt.h"

namespace kova {
namespace {

void putText(JsonObject& item, std::string_view key, const std::string& value) {
    if (!value.empty())
        item.emplace(key, value);
}

void putNumber(JsonObject& item, std::string_view key, std::int64_t value) {
    if (value > 0)
        item.emplace(key, value);
}

} // namespace

JsonObject metaItem(std::string_view id, const platform::MediaTags& tags, std::string_view art,
                    const boost::json::storage_ptr& storage) {
    JsonObject item(storage);
    item.reserve(11);
    item.emplace("id", id);
    putText(item, "title", tags.title);
    putText(item, "artist", tags.artist);
    putText(item, "album", tags.album);
    putText(item, "albumArtist", tags.albumArtist);
    putNumber(item, "track", tags.track);
    putNumber(item, "disc", tags.disc);
    putNumber(item, "year", tags.year);
    putText(item, "genre", tags.genre);
    putNumber(item, "dur", tags.durationMs);
    if (!art.empty()) {
        boost::json::string url(artURLPrefix, storage);
        url.append(art);
        item.emplace("art", std::move(url));
    }
    return item;
}

JsonValue metaEvent(JsonArray items) {
    JsonValue event(items.storage());
    JsonObject& members = event.emplace_object();
    members.emplace("type", "meta");
    members.emplace("items", std::move(items));
    return event;
}

JsonValue indexingEvent(std::size_t done, std::size_t total) {
    return JsonObject{{"type", "indexing"},
                      {"done", static_cast<std::int64_t>(done)},
                      {"total", static_cast<std::int64_t>(total)}};
}

} // namespace kova
