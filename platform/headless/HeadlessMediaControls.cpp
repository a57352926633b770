#include "platform/headless/HeadlessMediaControls.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace kova::headless {
namespace {

std::optional<double> numberOf(const JsonValue* value) {
    if (!value)
        return std::nullopt;
    if (value->is_int64())
        return static_cast<double>(value->get_int64());
    if (value->is_uint64())
        return static_cast<double>(value->get_uint64());
    if (value->is_double() && std::isfinite(value->get_double()))
        return value->get_double();
    return std::nullopt;
}

struct Command {
    std::string_view name;
    void (*run)(const platform::RemoteHandlers&, const JsonObject& line);
};

const Command commands[] = {
    {"play",
     [](const platform::RemoteHandlers& h, const JsonObject&) {
         if (h.play)
             h.play();
     }},
    {"pause",
     [](const platform::RemoteHandlers& h, const JsonObject&) {
         if (h.pause)
             h.pause();
     }},
    {"next",
     [](const platform::RemoteHandlers& h, const JsonObject&) {
         if (h.next)
             h.next();
     }},
    {"previous",
     [](const platform::RemoteHandlers& h, const JsonObject&) {
         if (h.previous)
             h.previous();
     }},
    {"position",
     [](const platform::RemoteHandlers& h, const JsonObject& line) {
         // Without a position there is no place to go.
         if (const auto seconds = numberOf(line.if_contains("position"));
             seconds && h.changePosition)
             h.changePosition(*seconds);
     }},
};

} // namespace

HeadlessMediaControls::HeadlessMediaControls(LineWriter write, platform::MediaControls* desktop)
    : write_(std::move(write)), desktop_(desktop) {}

void HeadlessMediaControls::setHandlers(platform::RemoteHandlers handlers) {
    if (desktop_)
        desktop_->setHandlers(handlers);
    handlers_ = std::move(handlers);
}

void HeadlessMediaControls::setNowPlaying(const platform::NowPlayingInfo& info) {
    JsonObject nowPlaying;
    nowPlaying["title"] = info.title;
    nowPlaying["artist"] = info.artist;
    nowPlaying["album"] = info.album;
    if (info.duration)
        nowPlaying["duration"] = *info.duration;
    JsonObject line;
    line["nowPlaying"] = std::move(nowPlaying);
    if (write_)
        write_(line);
    if (desktop_)
        desktop_->setNowPlaying(info);
}

void HeadlessMediaControls::remote(const JsonObject& line) {
    const auto* name = line.if_contains("remote");
    if (!name || !name->is_string())
        return;
    for (const auto& command : commands) {
        if (command.name == name->get_string()) {
            command.run(handlers_, line);
            return;
        }
    }
}

} // namespace kova::headless
