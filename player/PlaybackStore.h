#pragma once

#include "base/Json.h"
#include "platform/api/MediaControls.h"
#include "platform/api/Preferences.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Where a shuffled round stands; see ShuffleOrder.
struct SavedShuffle {
    std::uint64_t seed = 0;
    std::uint64_t first = 0;
    std::uint64_t cursor = 0;
};

// What the engine keeps across launches.
struct SavedPlayback {
    // Loaded from the store; when saving the queue is handed over apart.
    std::vector<JsonValue> queue;
    std::int64_t index = -1;
    double position = 0; // seconds
    float speed = 1;
    platform::Repeat repeat = platform::Repeat::Off;
    bool shuffle = false;
    std::optional<SavedShuffle> round;
    double volume = 1;
    // Which queue this is: the queue file is rewritten only for another one.
    std::uint64_t queueId = 0;
};

// The engine's playback state in the preferences folder, in two files: the
// queue, written only when it changes (it may hold thousands of entries), and
// the small rest, written often. The small file names the queue it belongs to,
// so that a crash between the two writes cannot pair a position with another
// queue. Each file is replaced atomically. Of each entry only what the engine
// reads is kept (path, title, artist, album): the page keeps its own queue.
class PlaybackStore {
  public:
    explicit PlaybackStore(platform::Preferences& preferences) : preferences_(preferences) {}

    // The state stored last; nothing when there is none. A store that does not
    // read back is ignored with one line on standard error.
    std::optional<SavedPlayback> load();
    // Writes the queue file when the queue is not the one written last, then
    // the small file; `state.queue` is not read.
    void save(const SavedPlayback& state, const std::vector<JsonValue>& queue);

    // The texts of both files, for tests and benchmarks.
    static std::string queueText(const std::vector<JsonValue>& queue, std::uint64_t queueId);
    static std::string stateText(const SavedPlayback& state);
    // Nothing when a text is not a store of this kind.
    static std::optional<SavedPlayback> parse(std::string_view stateText,
                                              std::string_view queueText);

    static constexpr std::string_view stateKey = "playback";
    static constexpr std::string_view queueKey = "playback-queue";

  private:
    platform::Preferences& preferences_;
    std::optional<std::uint64_t> writtenQueue_;
};

std::string_view repeatName(platform::Repeat repeat);
// "off", "all" or "one"; anything else is off.
platform::Repeat repeatNamed(std::string_view name);

} // namespace kova
