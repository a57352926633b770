#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kova::platform {

// How the queue goes on after an item: stop at the end, start over, or play
// the same item again.
enum class Repeat { Off, All, One };

// The system's remote commands (media keys, the desktop's media controls).
// Every handler does nothing until the engine sets it.
struct RemoteHandlers {
    std::function<void()> play = [] {};
    std::function<void()> pause = [] {};
    std::function<void()> next = [] {};
    std::function<void()> previous = [] {};
    // Pauses and goes back to the start of the item.
    std::function<void()> stop = [] {};
    std::function<void(double seconds)> changePosition = [](double) {};
    // Moves by `seconds` from where playback is (negative: back).
    std::function<void(double seconds)> seekBy = [](double) {};
    std::function<void(Repeat)> setRepeat = [](Repeat) {};
    std::function<void(bool)> setShuffle = [](bool) {};
    // 0 (silent) to 1 (full), as the page's volume slider.
    std::function<void(double)> setVolume = [](double) {};
};

// What the system shows as now playing.
struct NowPlayingInfo {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<double> duration; // seconds; absent when not finite
    // Filled from the metadata index when it knows them; empty or absent otherwise.
    std::string albumArtist = {};
    std::optional<std::int64_t> trackNumber = {};
    std::string artUrl = {}; // a file:// URL of the cover
    // Counts the starts of items: news about the same start keeps the number.
    std::uint64_t itemStart = 0;
};

enum class PlaybackStatus { Stopped, Paused, Playing };

// The engine's state as the desktop's controls show it.
struct PlaybackState {
    PlaybackStatus status = PlaybackStatus::Stopped;
    double rate = 1;
    double volume = 1;
    Repeat repeat = Repeat::Off;
    bool shuffle = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    // Seconds into the item when the state was told; while playing the
    // controls count on from there at `rate`.
    double position = 0;

    bool operator==(const PlaybackState&) const = default;
};

// The desktop's media controls. The engine tells them everything they show;
// they never ask it.
class MediaControls {
  public:
    virtual ~MediaControls() = default;
    virtual void setHandlers(RemoteHandlers handlers) = 0;
    // A new item, or new facts about the current one.
    virtual void setNowPlaying(const NowPlayingInfo& info) = 0;
    // After every change of status, rate, modes, volume or item.
    virtual void setPlaybackState(const PlaybackState&) {}
    // Playback jumped to `seconds` (a seek).
    virtual void seeked(double) {}
};

} // namespace kova::platform
