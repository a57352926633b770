/*
 * Connects media controls to a line protocol and, when one is given, to a second set of controls.
 * Calls from the engine are forwarded to `desktop_`, and now-playing changes are also written as
 * lines. In the other direction `remote` looks up a command by name and runs the matching handler
 * with values checked here. Handlers therefore have to be set before remote lines are of use.
 */
#include "platform/headless/HeadlessMediaControls.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace kova::headless {
namespace {

// JSON keeps whole and fractional numbers as different types: 90 is an integer and 90.5 a double,
// so each kind is tried in turn. Null, a missing value and text give nullopt.
std::optional<double> numberOf(const JsonValue* value) {
    if (!value)
        return std::nullopt;
    if (value->is_int64())
        return static_cast<double>(value->get_int64());
    if (value->is_uint64())
        return static_cast<double>(value->get_uint64());
    // Infinity and NaN are refused, so the handlers below are not called with them.
    if (value->is_double() && std::isfinite(value->get_double()))
        return value->get_double();
    return std::nullopt;
}

// `run` is a plain function pointer, so the lambdas in the table cannot capture; what they need
// comes in as arguments.
struct Command {
    std::string_view name;
    void (*run)(const platform::RemoteHandlers&, const JsonObject& line);
};

// Only a JSON boolean counts: 1 or "true" gives nullopt, and the command then does nothing.
std::optional<bool> booleanOf(const JsonValue* value) {
    if (!value || !value->is_bool())
        return std::nullopt;
    return value->get_bool();
}

// The lookup stops at the first match, so each name should appear once. A new remote command needs
// only an entry here.
const Command commands[] = {
    {"play", [](const platform::RemoteHandlers& h, const JsonObject&) { h.play(); }},
    {"pause", [](const platform::RemoteHandlers& h, const JsonObject&) { h.pause(); }},
    {"next", [](const platform::RemoteHandlers& h, const JsonObject&) { h.next(); }},
    {"previous", [](const platform::RemoteHandlers& h, const JsonObject&) { h.previous(); }},
    {"stop", [](const platform::RemoteHandlers& h, const JsonObject&) { h.stop(); }},
    // Without a number there is no place to go, nor a way to get there.
    {"position",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         if (const auto seconds = numberOf(line.if_contains("position")))
             h.changePosition(*seconds);
     }},
    {"seek",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         // The sign is kept, so an offset of -10 reaches the handler as -10.
         if (const auto seconds = numberOf(line.if_contains("offset")))
             h.seekBy(*seconds);
     }},
    {"volume",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         // Out-of-range volumes are limited, not refused: 1.7 becomes 1.0 and -0.2 becomes 0.0.
         if (const auto volume = numberOf(line.if_contains("volume")))
             h.setVolume(std::clamp(*volume, 0.0, 1.0));
     }},
    {"shuffle",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         if (const auto on = booleanOf(line.if_contains("on")))
             h.setShuffle(*on);
     }},
    {"repeat",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         const auto* mode = line.if_contains("mode");
         if (!mode || !mode->is_string())
             return;
         const std::string_view name = mode->get_string();
         // An unknown mode matches no branch and calls no handler.
         if (name == "off")
             h.setRepeat(platform::Repeat::Off);
         else if (name == "all")
             h.setRepeat(platform::Repeat::All);
         else if (name == "one")
             h.setRepeat(platform::Repeat::One);
     }},
};

} // namespace

// `desktop` may be null and is not owned; when given, it has to outlive this object.
HeadlessMediaControls::HeadlessMediaControls(LineWriter write, platform::MediaControls* desktop)
    : write_(std::move(write)), desktop_(desktop) {}

void HeadlessMediaControls::setHandlers(platform::RemoteHandlers handlers) {
    // The desktop gets a copy first; after the move below, `handlers` would no longer hold them.
    if (desktop_)
        desktop_->setHandlers(handlers);
    handlers_ = std::move(handlers);
}

void HeadlessMediaControls::setNowPlaying(const platform::NowPlayingInfo& info) {
    JsonObject nowPlaying;
    nowPlaying["title"] = info.title;
    nowPlaying["artist"] = info.artist;
    nowPlaying["album"] = info.album;
    // Title, artist and album are written even when empty, while the other fields are left out
    // when absent. Duration and track number are tested for presence, so a zero that is present is
    // still written.
    if (info.duration)
        nowPlaying["duration"] = *info.duration;
    if (!info.albumArtist.empty())
        nowPlaying["albumArtist"] = info.albumArtist;
    if (info.trackNumber)
        nowPlaying["trackNumber"] = *info.trackNumber;
    if (!info.artUrl.empty())
        nowPlaying["artUrl"] = info.artUrl;
    JsonObject line;
    line["nowPlaying"] = std::move(nowPlaying);
    if (write_)
        write_(line);
    if (desktop_)
        desktop_->setNowPlaying(info);
}

// Playback state and seeks go to the desktop alone; no line is written for them.
void HeadlessMediaControls::setPlaybackState(const platform::PlaybackState& state) {
    if (desktop_)
        desktop_->setPlaybackState(state);
}

void HeadlessMediaControls::seeked(double seconds) {
    if (desktop_)
        desktop_->seeked(seconds);
}

void HeadlessMediaControls::remote(const JsonObject& line) {
    const auto* name = line.if_contains("remote");
    if (!name || !name->is_string())
        return;
    for (const auto& command : commands) {
        // Names are compared exactly, so "Play" does not match "play" and is ignored.
        if (command.name == name->get_string()) {
            command.run(handlers_, line);
            return;
        }
    }
}

} // namespace kova::headless
