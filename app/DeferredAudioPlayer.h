#pragma once

#include "platform/api/AudioPlayer.h"

#include <functional>
#include <memory>
#include <optional>

namespace kova {

// The audio player, made when it is first needed: starting the media framework
// and building its pipeline is work the window need not wait for. Until then
// it keeps what it is told that needs no sound (the item restored from the
// last run, where it stood, the next item, the volume) and answers as a paused
// player that has not opened its item yet. The first call that would make a
// sound makes it, and prepare() makes it ahead of need once the page is up;
// the real player then gets everything that was kept, in order.
class DeferredAudioPlayer final : public platform::AudioPlayer {
  public:
    using Factory = std::function<std::unique_ptr<platform::AudioPlayer>()>;

    explicit DeferredAudioPlayer(Factory make) : make_(std::move(make)) {}

    // Makes the player now, unless it is made already.
    void prepare() { player(); }
    bool prepared() const { return bool(player_); }

    void setEvents(Events events) override;
    void play() override { player().play(); }
    void pause() override;
    void setRate(double rate) override { player().setRate(rate); }
    double rate() const override;
    void replaceCurrentItem(std::optional<platform::MediaFile> item) override;
    void setNextItem(std::optional<platform::MediaFile> item) override;
    bool hasCurrentItem() const override;
    double currentTime() const override;
    double duration() const override;
    void seek(double seconds) override;
    void setVolume(double volume) override;

  private:
    platform::AudioPlayer& player();

    Factory make_;
    std::unique_ptr<platform::AudioPlayer> player_;
    // What the player gets when it is made.
    Events events_;
    std::optional<platform::MediaFile> item_;
    std::optional<platform::MediaFile> next_;
    std::optional<double> position_;
    std::optional<double> volume_;
};

} // namespace kova
