#pragma once

#include "base/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// Why an item cannot play.
enum class PlayFailure {
    Missing,        // nothing at its path
    NotAFile,       // a folder, a named pipe, a device
    OutsideLibrary, // the path, or a link on its way, leaves the library folder
    Unreadable,     // the system refuses to open or read it
    NoSound,        // a media file without an audio stream
    Unsupported,    // a kind of media no installed decoder reads
    Corrupt,        // empty, damaged, or not media at all
};

// The short lower-case code the page shows for a failure.
constexpr std::string_view failureCode(PlayFailure failure) {
    switch (failure) {
    case PlayFailure::Missing:
        return "missing";
    case PlayFailure::NotAFile:
        return "not a file";
    case PlayFailure::OutsideLibrary:
        return "outside library";
    case PlayFailure::Unreadable:
        return "unreadable";
    case PlayFailure::NoSound:
        return "no sound";
    case PlayFailure::Unsupported:
        return "unsupported";
    case PlayFailure::Corrupt:
        return "corrupt";
    }
    return "corrupt";
}

// A file checked for playing and held open, so that what plays is what was
// checked, whatever happens to its path afterwards.
struct MediaFile {
    std::string path; // for messages
    FileDescriptor fd;
    // The caller's name for the item; handed back when the item starts by itself.
    std::int64_t key = 0;
};

// The one native audio player: one item at a time, played with its pitch kept
// at any rate, and the next item, when there is one, following it without a gap.
class AudioPlayer {
  public:
    // What the player reports, always on the main loop.
    struct Events {
        // The current item is open: its duration is known, or known to be unknown.
        std::function<void()> ready = [] {};
        // The duration of the current item changed after it became ready.
        std::function<void()> durationChanged = [] {};
        // The current item played to its end and nothing followed it; the player
        // holds it, paused at its end.
        std::function<void()> ended = [] {};
        // The next item (the one with this key) followed the current one without
        // a gap and is now the current item.
        std::function<void(std::int64_t key)> advanced = [](std::int64_t) {};
        // The current item cannot play; the player holds it, silent.
        std::function<void(PlayFailure)> failed = [](PlayFailure) {};
    };

    virtual ~AudioPlayer() = default;
    virtual void setEvents(Events events) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // A rate above 0 plays at that speed; the pitch is kept.
    virtual void setRate(double rate) = 0;
    // 0 while paused, stopped, failed or without an item.
    virtual double rate() const = 0;
    // Makes `item` the current item (opened without blocking), or removes the
    // current item. Forgets the next item.
    virtual void replaceCurrentItem(std::optional<MediaFile> item) = 0;
    // The item that follows the current one when it ends; none: the player
    // pauses at the end. Replaces an earlier next item.
    virtual void setNextItem(std::optional<MediaFile> item) = 0;
    virtual bool hasCurrentItem() const = 0;
    // Seconds; not finite while unknown.
    virtual double currentTime() const = 0;
    // Seconds; not finite while unknown, when indefinite or without an item.
    virtual double duration() const = 0;
    // Exact seek to `seconds` from the start of the current item.
    virtual void seek(double seconds) = 0;
    // 0 (silent) to 1 (full) on a cubic scale, as volume sliders are.
    virtual void setVolume(double volume) = 0;
};

} // namespace kova::platform
