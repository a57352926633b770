#pragma once

#include "platform/api/MediaControls.h"

#include <functional>
#include <memory>

namespace kova::dbus {

// The desktop's media controls: MPRIS2 on the session bus, as the player
// "org.mpris.MediaPlayer2.kova". It shows what the engine tells it and answers
// reads from that; between changes it counts the position on at the rate.
// The service is exported as soon as the bus is reached; without a bus the
// program goes on without media controls and says so once on standard error.
// Everything happens on the main loop.
class Mpris final : public platform::MediaControls {
  public:
    Mpris();
    ~Mpris() override;
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // Brings the application's window to the front; without it the service
    // says it cannot.
    void setRaiseHandler(std::function<void()> raise);

    void setHandlers(platform::RemoteHandlers handlers) override;
    void setNowPlaying(const platform::NowPlayingInfo& info) override;
    void setPlaybackState(const platform::PlaybackState& state) override;
    void seeked(double seconds) override;

  private:
    class Service;
    std::shared_ptr<Service> service_;
};

} // namespace kova::dbus
