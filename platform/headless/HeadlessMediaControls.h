#pragma once

#include "base/Json.h"
#include "platform/api/MediaControls.h"
#include "platform/headless/LineWriter.h"

namespace kova::headless {

// The media controls of the headless host: every now-playing change goes out
// as a {"nowPlaying": {...}} line, {"remote": NAME} lines run the remote
// handlers, and everything the engine tells is passed on to the desktop's
// controls when given.
class HeadlessMediaControls final : public platform::MediaControls {
  public:
    HeadlessMediaControls(LineWriter write, platform::MediaControls* desktop);

    void setHandlers(platform::RemoteHandlers handlers) override;
    void setNowPlaying(const platform::NowPlayingInfo& info) override;
    void setPlaybackState(const platform::PlaybackState& state) override;
    void seeked(double seconds) override;

    // A {"remote": NAME, ...} line: "play", "pause", "next", "previous",
    // "stop", "position" with "position" in seconds, "seek" with an "offset"
    // in seconds, "volume" with "volume" 0..1, "shuffle" with "on" true or
    // false, "repeat" with "mode" "off", "all" or "one". Others are ignored.
    void remote(const JsonObject& line);

  private:
    LineWriter write_;
    platform::MediaControls* desktop_;
    platform::RemoteHandlers handlers_;
};

} // namespace kova::headless
