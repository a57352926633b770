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
    explicit EngineRig(bool withControls = true, bool withMemory = false) {
        auto audio = std::make_unique<FakeAudioPlayer>();
        player = audio.get();
        engine = PlayerEngine::create({
            .player = std::move(audio),
            .timers = timers,
            .clock = clock,
            .controls = withControls ? &controls : nullptr,
            .memory = withMemory ? &memory : nullptr,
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
};

} // namespace kova::test
