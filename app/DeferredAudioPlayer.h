#pragma once

#include "platform/api/AudioPlayer.h"

#include <functional>
#include <memory>

namespace kova {

// The audio player, made when it is first needed: starting the media framework
// and building its pipeline is work the window need not wait for. Until then
// it answers as a player without an item does (rate 0, times unknown); the
// first call that would change the player makes it, and prepare() makes it
// ahead of need once the page is up.
class DeferredAudioPlayer final : public platform::AudioPlayer {
  public:
    using Factory = std::function<std::unique_ptr<platform::AudioPlayer>()>;

    explicit DeferredAudioPlayer(Factory make) : make_(std::move(make)) {}

    // Makes the player now, unless it is made already.
    void prepare() { player(); }
    bool prepared() const { return bool(player_); }

    void play() override { player().play(); }
    void pause() override { player().pause(); }
    void setRate(double rate) override { player().setRate(rate); }
    double rate() const override;
    void replaceCurrentItem(const std::optional<std::string>& path) override {
        player().replaceCurrentItem(path);
    }
    bool hasCurrentItem() const override { return player_ && player_->hasCurrentItem(); }
    double currentTime() const override;
    double duration() const override;
    void seek(double seconds) override { player().seek(seconds); }
    void setEndOfItemHandler(std::function<void()> handler) override;

  private:
    platform::AudioPlayer& player();

    Factory make_;
    std::unique_ptr<platform::AudioPlayer> player_;
    std::function<void()> endOfItem_;
};

} // namespace kova
