#pragma once

#include "player/PlayerEngine.h"
#include "tests/support/Fakes.h"

#include <boost/json/parse.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace kova::test {

// A player engine on fakes: the audio player, timers, wall clock and media
// controls stay reachable for the test.
struct EngineRig {
    explicit EngineRig(bool withControls = true, bool withMemory = false)
        : withControls_(withControls), withMemory_(withMemory) {
        start();
    }

    // A new engine on a new fake player, as at the next launch: it restores
    // what the old one kept in `memory`. The old engine goes first, as at quit.
    // `opensAtOnce`: whether the new player says at once that an item is open,
    // or (as a player made later does) only when the test says so.
    void start(bool opensAtOnce = true) {
        engine.reset();
        controls = FakeMediaControls{};
        auto audio = std::make_unique<FakeAudioPlayer>();
        audio->opensAtOnce = opensAtOnce;
        player = audio.get();
        engine = PlayerEngine::create({
            .player = std::move(audio),
            .timers = timers,
            .clock = clock,
            .controls = withControls_ ? &controls : nullptr,
            .memory = withMemory_ ? &memory : nullptr,
            .opener = [this](const std::string& path) { return opener(path); },
            .random = [this] { return ++seed; },
        });
    }

    // Moves the wall clock and the timers forward together.
    void elapse(double seconds) {
        clock.seconds += seconds;
        timers.advance(seconds);
    }

    // Loads a queue from JSON text of an array of entries.
    void load(std::string_view json) {
        const JsonValue parsed = boost::json::parse(json);
        const auto& items = parsed.as_array();
        engine->setQueue(std::vector<JsonValue>(items.begin(), items.end()));
    }

    FakeTimers timers;
    FakeClock clock;
    FakeMediaControls controls;
    FakeOpener opener;
    FakePreferences memory;
    std::uint64_t seed = 0;
    FakeAudioPlayer* player = nullptr;
    std::shared_ptr<PlayerEngine> engine;

  private:
    bool withControls_;
    bool withMemory_;
};

} // namespace kova::test
