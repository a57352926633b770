#pragma once

#include "base/Json.h"
#include "platform/api/MediaControls.h"
#include "platform/headless/LineWriter.h"

namespace kova::headless {

// The media controls of the headless host: every now-playing change goes out
// as a {"nowPlaying": {...}} line, {"remote": NAME} lines run the remote
// handlers, and both are passed on to the desktop's controls when given.
class HeadlessMediaControls final : public platform::MediaControls {
  public:
    HeadlessMediaControls(LineWriter write, platform::MediaControls* desktop);

    void setHandlers(platform::RemoteHandlers handlers) override;
    void setNowPlaying(const platform::NowPlayingInfo& info) override;

    // A {"remote": NAME, "position": SECONDS} line: "play", "pause", "next",
    // "previous", or "position" with a number of seconds. Others are ignored.
    void remote(const JsonObject& line);

  private:
    LineWriter write_;
    platform::MediaControls* desktop_;
    platform::RemoteHandlers handlers_;
};

} // namespace kova::headless
