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
    explicit EngineRig(bool withControls = true) {
        auto audio = std::make_unique<FakeAudioPlayer>();
        player = audio.get();
        engine = PlayerEngine::create(
            {std::move(audio), timers, clock, withControls ? &controls : nullptr});
    }

    // Moves the wall clock and the timers forward together.
    void elapse(double seconds) {
        clock.seconds += seconds;
        timers.advance(seconds);
    }

    // Loads a queue from JSON text of an array of entries.
    void load(std::string_view json) {
        engine->queue.clear();
        const JsonValue parsed = boost::json::parse(json);
        for (const auto& item : parsed.as_array())
            engine->queue.push_back(item);
    }

    FakeTimers timers;
    FakeClock clock;
    FakeMediaControls controls;
    FakeAudioPlayer* player = nullptr;
    std::shared_ptr<PlayerEngine> engine;
};

} // namespace kova::test
