#include "app/DeferredAudioPlayer.h"

#include <limits>

namespace kova {

double DeferredAudioPlayer::rate() const {
    return player_ ? player_->rate() : 0;
}

double DeferredAudioPlayer::currentTime() const {
    return player_ ? player_->currentTime() : std::numeric_limits<double>::quiet_NaN();
}

double DeferredAudioPlayer::duration() const {
    return player_ ? player_->duration() : std::numeric_limits<double>::quiet_NaN();
}

void DeferredAudioPlayer::setEndOfItemHandler(std::function<void()> handler) {
    if (player_)
        player_->setEndOfItemHandler(std::move(handler));
    else
        endOfItem_ = std::move(handler);
}

platform::AudioPlayer& DeferredAudioPlayer::player() {
    if (!player_) {
        player_ = make_();
        if (endOfItem_)
            player_->setEndOfItemHandler(std::move(endOfItem_));
    }
    return *player_;
}

} // namespace kova
