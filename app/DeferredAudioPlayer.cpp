/*
 * Until player_ is set, setters store their values in the optional fields and getters answer from
 * those or with fixed values. player() makes the real player and replays the stored state into it.
 * From then on calls are forwarded and the stored fields are not read again.
 */
#include "app/DeferredAudioPlayer.h"

#include <limits>

namespace kova {

void DeferredAudioPlayer::setEvents(Events events) {
    if (player_)
        player_->setEvents(std::move(events));
    else
        events_ = std::move(events);
}

void DeferredAudioPlayer::pause() {
    // A player not made yet is silent already.
    if (player_)
        player_->pause();
}

double DeferredAudioPlayer::rate() const {
    return player_ ? player_->rate() : 0;
}

void DeferredAudioPlayer::replaceCurrentItem(std::optional<platform::MediaFile> item) {
    if (player_) {
        player_->replaceCurrentItem(std::move(item));
        return;
    }
    item_ = std::move(item);
    // The next item and position belong to the item being replaced: after seek(30), a new item
    // starts with no stored position.
    next_.reset();
    position_.reset();
}

void DeferredAudioPlayer::setNextItem(std::optional<platform::MediaFile> item) {
    if (player_)
        player_->setNextItem(std::move(item));
    else
        next_ = std::move(item);
}

bool DeferredAudioPlayer::hasCurrentItem() const {
    return player_ ? player_->hasCurrentItem() : item_.has_value();
}

double DeferredAudioPlayer::currentTime() const {
    if (player_)
        return player_->currentTime();
    // Where the item will start, as a player that is still opening it says.
    return item_ && position_ ? *position_ : std::numeric_limits<double>::quiet_NaN();
}

double DeferredAudioPlayer::duration() const {
    return player_ ? player_->duration() : std::numeric_limits<double>::quiet_NaN();
}

// Before the player exists, a seek with no item is dropped, and a later seek overwrites an earlier
// one.
void DeferredAudioPlayer::seek(double seconds) {
    if (player_)
        player_->seek(seconds);
    else if (item_)
        position_ = seconds;
}

void DeferredAudioPlayer::setVolume(double volume) {
    if (player_)
        player_->setVolume(volume);
    else
        volume_ = volume;
}

platform::AudioPlayer& DeferredAudioPlayer::player() {
    if (player_)
        return *player_;
    // If make_ throws, player_ stays empty and the stored state is intact, so a later call tries
    // again.
    player_ = make_();
    player_->setEvents(std::move(events_));
    // Tests presence, not value, so a stored volume of 0 is still passed on.
    if (volume_)
        player_->setVolume(*volume_);
    if (item_) {
        player_->replaceCurrentItem(std::move(item_));
        // Moving from an optional leaves it engaged, so it is emptied explicitly.
        item_.reset();
        if (position_)
            player_->seek(*position_);
        if (next_)
            player_->setNextItem(std::move(next_));
    }
    next_.reset();
    position_.reset();
    return *player_;
}

} // namespace kova
