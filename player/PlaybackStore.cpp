/*
 * Turns the playback state and its queue into two JSON texts and reads them back. queueText and
 * stateText write the texts, and parse checks both before it hands out a SavedPlayback; load and
 * save connect them to the preferences. Both texts carry the queue's id, which parse compares to
 * tell whether the position belongs to the queue. load and save share writtenQueue_, the id of the
 * queue last read or written, so a load before the first save spares rewriting an unchanged queue.
 */
#include "player/PlaybackStore.h"

#include <cmath>
#include <cstdio>

namespace kova {
namespace {

// parse refuses a text with any other number, so raising this drops what is already stored.
constexpr std::int64_t storeVersion = 1;

// 64-bit ids travel as text: JSON readers may round large numbers.
std::string idText(std::uint64_t id) {
    // Sixteen hex digits and the terminating null; 255 becomes 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

const JsonValue* member(const JsonObject& object, std::string_view key) {
    return object.if_contains(key);
}

// Whole numbers pass too, so a position stored as 3 reads as 3.0.
std::optional<double> finiteNumber(const JsonValue* value) {
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->to_number<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// A whole number may be held as signed or unsigned, so both are taken; -1 and 2.5 give nothing.
std::optional<std::uint64_t> count(const JsonValue* value) {
    if (!value)
        return std::nullopt;
    if (value->is_uint64())
        return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0)
        return static_cast<std::uint64_t>(value->get_int64());
    return std::nullopt;
}

// The strict inverse of idText: exactly sixteen digits, lower case only. Anything else gives
// nothing rather than a partial id.
std::optional<std::uint64_t> parseId(const JsonValue* value) {
    if (!value || !value->is_string() || value->get_string().size() != 16)
        return std::nullopt;
    std::uint64_t id = 0;
    for (char c : value->get_string()) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: 1 then f gives 1 * 16 + 15 = 31. Sixteen
        // digits fill the 64 bits exactly, so none is pushed out.
        id = id << 4 | static_cast<std::uint64_t>(digit);
    }
    return id;
}

} // namespace

std::string_view repeatName(platform::Repeat repeat) {
    switch (repeat) {
    case platform::Repeat::All:
        return "all";
    case platform::Repeat::One:
        return "one";
    // Leaves the switch for the return below, which also serves a value outside the enum.
    case platform::Repeat::Off:
        break;
    }
    return "off";
}

platform::Repeat repeatNamed(std::string_view name) {
    if (name == "all")
        return platform::Repeat::All;
    if (name == "one")
        return platform::Repeat::One;
    return platform::Repeat::Off;
}

std::string PlaybackStore::queueText(const std::vector<JsonValue>& queue, std::uint64_t queueId) {
    JsonArray items;
    items.reserve(queue.size());
    for (const auto& entry : queue) {
        // An entry that is not an object is still written, as an empty one: dropping it would
        // shift the entries behind it away from the stored index and round.
        JsonObject kept;
        if (const auto* object = entry.if_object()) {
            for (const std::string_view key : {"path", "title", "artist", "album"}) {
                if (const auto* value = object->if_contains(key); value && value->is_string())
                    kept.emplace(key, *value);
            }
        }
        items.emplace_back(std::move(kept));
    }
    return jsonText(
        JsonObject{{"version", storeVersion}, {"id", idText(queueId)}, {"items", items}});
}

std::string PlaybackStore::stateText(const SavedPlayback& state) {
    // JSON has no NaN or infinity, and parse refuses a position that is not finite, so such a
    // position is stored as 0.
    JsonObject object{
        {"version", storeVersion},
        {"queue", idText(state.queueId)},
        {"index", state.index},
        {"position", std::isfinite(state.position) ? state.position : 0.0},
        {"speed", state.speed},
        {"repeat", repeatName(state.repeat)},
        {"shuffle", state.shuffle},
        {"volume", state.volume},
    };
    // Without a round the key is left out, which parse accepts.
    if (state.round) {
        object["round"] = JsonObject{{"seed", idText(state.round->seed)},
                                     {"first", state.round->first},
                                     {"cursor", state.round->cursor}};
    }
    return jsonText(object);
}

std::optional<SavedPlayback> PlaybackStore::parse(std::string_view stateText,
                                                  std::string_view queueText) {
    const auto state = parseJson(stateText);
    // Not const, unlike the state: the entries are moved out of it below.
    auto queue = parseJson(queueText);
    if (!state || !state->is_object() || !queue || !queue->is_object())
        return std::nullopt;
    const auto& s = state->get_object();
    auto& q = queue->get_object();
    // The cast gives both pointers the same type, which the braced list needs.
    for (const JsonObject* object : {&s, static_cast<const JsonObject*>(&q)}) {
        const auto* version = member(*object, "version");
        if (!version || *version != storeVersion)
            return std::nullopt;
    }
    auto* items = q.if_contains("items");
    const auto queueId = parseId(member(q, "id"));
    if (!items || !items->is_array() || !queueId)
        return std::nullopt;

    SavedPlayback saved;
    saved.queueId = *queueId;
    saved.queue.reserve(items->get_array().size());
    for (auto& item : items->get_array()) {
        // One bad entry rejects the whole store, since skipping it would shift the index.
        if (!item.is_object())
            return std::nullopt;
        saved.queue.push_back(std::move(item));
    }
    const auto* index = member(s, "index");
    const auto position = finiteNumber(member(s, "position"));
    const auto speed = finiteNumber(member(s, "speed"));
    const auto volume = finiteNumber(member(s, "volume"));
    const auto* repeat = member(s, "repeat");
    const auto* shuffle = member(s, "shuffle");
    // These fields are all required; a missing or mistyped one rejects the queue as well.
    if (!index || !index->is_int64() || !position || !speed || !volume || !repeat ||
        !repeat->is_string() || !shuffle || !shuffle->is_bool())
        return std::nullopt;
    saved.speed = static_cast<float>(*speed);
    saved.volume = *volume;
    saved.repeat = repeatNamed(repeat->get_string());
    saved.shuffle = shuffle->get_bool();
    // A position for another queue (a crash between the two writes) is
    // dropped; the queue itself is still worth having.
    if (parseId(member(s, "queue")) == queueId) {
        saved.index = index->get_int64();
        saved.position = *position;
        if (const auto* round = member(s, "round"); round && round->is_object()) {
            const auto& r = round->get_object();
            const auto seed = parseId(member(r, "seed"));
            const auto first = count(member(r, "first"));
            const auto cursor = count(member(r, "cursor"));
            // The round is taken whole or not at all. A broken one does not reject the rest, as
            // the engine can start a new round.
            if (seed && first && cursor)
                saved.round = SavedShuffle{*seed, *first, *cursor};
        }
    } else {
        // A missing or malformed queue id ends here too, since it never equals the valid queueId.
        // Speed, volume, repeat and shuffle are kept.
        saved.index = saved.queue.empty() ? -1 : 0;
    }
    return saved;
}

std::optional<SavedPlayback> PlaybackStore::load() {
    const auto state = preferences_.get(stateKey);
    const auto queue = preferences_.get(queueKey);
    if (!state && !queue)
        return std::nullopt;
    auto saved = parse(state.value_or(""), queue.value_or(""));
    if (!saved) {
        std::fprintf(stderr, "kova: the stored playback state is damaged; starting without it\n");
        std::fflush(stderr);
        return std::nullopt;
    }
    // The next save under this id leaves the queue file alone.
    writtenQueue_ = saved->queueId;
    return saved;
}

void PlaybackStore::save(const SavedPlayback& state, const std::vector<JsonValue>& queue) {
    // Empty before the first load or save, and so unequal to any id. The id alone is compared, so
    // a caller that changes the entries has to change the id as well.
    if (writtenQueue_ != state.queueId) {
        preferences_.set(queueKey, queueText(queue, state.queueId));
        // Noted after the write, so that a write that throws is tried again by the next save.
        writtenQueue_ = state.queueId;
    }
    preferences_.set(stateKey, stateText(state));
}

} // namespace kova
