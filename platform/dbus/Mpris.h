#pragma once

#include "platform/api/MediaControls.h"

#include <functional>
#include <memory>

namespace kova {
class PlayerEngine;
}

namespace kova::dbus {

// The desktop's media controls: MPRIS2 on the session bus, as the player
// "org.mpris.MediaPlayer2.kova". The service is exported as soon as the bus is
// reached; without a bus the program goes on without media controls and says
// so once on standard error. Everything happens on the main loop.
class Mpris final : public platform::MediaControls {
  public:
    Mpris();
    ~Mpris() override;
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // The engine whose state the service reports (held weakly). The engine is
    // made after its media controls, so it comes in later.
    void attach(const std::shared_ptr<PlayerEngine>& engine);
    // Brings the application's window to the front; without it the service
    // says it cannot.
    void setRaiseHandler(std::function<void()> raise);

    void setHandlers(platform::RemoteHandlers handlers) override;
    void setNowPlaying(const platform::NowPlayingInfo& info) override;

  private:
    class Service;
    std::shared_ptr<Service> service_;
};

} // namespace kova::dbus
