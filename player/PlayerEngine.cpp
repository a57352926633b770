#include "player/PlayerEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kova {
namespace {

// Milliseconds of a time in seconds (not NaN), truncated toward zero.
// Out-of-range values saturate: converting them would be undefined.
std::int64_t saturatedMillis(double seconds) {
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    return static_cast<std::int64_t>(std::clamp(std::trunc(seconds * 1000.0), -limit, limit));
}

// Whole milliseconds of a time in seconds; 0 when the time is unknown.
std::int64_t toMillis(double seconds) {
    return std::isfinite(seconds) ? saturatedMillis(seconds) : 0;
}

// The item's value under `key` when it is a string.
std::optional<std::string> stringMember(const JsonValue& item, std::string_view key) {
    const auto* object = item.if_object();
    if (!object)
        return std::nullopt;
    const auto* value = object->if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_string();
    return std::string(text.data(), text.size());
}

} // namespace

std::shared_ptr<PlayerEngine> PlayerEngine::create(Services services) {
    std::shared_ptr<PlayerEngine> engine(new PlayerEngine(std::move(services)));
    engine->setupRemote();
    std::weak_ptr<PlayerEngine> weak = engine;
    engine->player_->setEndOfItemHandler([weak] {
        if (auto self = weak.lock())
            self->next();
    });
    return engine;
}

PlayerEngine::PlayerEngine(Services services)
    : player_(std::move(services.player)), timers_(services.timers), clock_(services.clock),
      controls_(services.controls) {}

PlayerEngine::~PlayerEngine() = default;

void PlayerEngine::playIndex(std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(queue.size()))
        return;
    index_ = i;
    const JsonValue& item = queue[static_cast<std::size_t>(i)];
    const std::string path = stringMember(item, "path").value_or("");
    if (path.empty())
        return;
    player_->replaceCurrentItem(path);
    player_->play();
    player_->setRate(speedValue_);
    setPlaying(true);
    updateNowPlaying(item);
    armSleep();
}

void PlayerEngine::next() {
    if (index_ + 1 < static_cast<std::int64_t>(queue.size())) {
        playIndex(index_ + 1);
        return;
    }
    player_->pause();
    setPlaying(false);
}

void PlayerEngine::previous() {
    if (index_ >= 1)
        playIndex(index_ - 1);
    else
        player_->seek(0);
}

void PlayerEngine::play() {
    player_->play();
    player_->setRate(speedValue_);
    setPlaying(true);
}

void PlayerEngine::pause() {
    player_->pause();
    setPlaying(false);
}

void PlayerEngine::stop() {
    player_->pause();
    player_->replaceCurrentItem(std::nullopt);
    setPlaying(false);
}

void PlayerEngine::seek(std::int64_t ms) {
    player_->seek(static_cast<double>(ms) / 1000.0);
}

void PlayerEngine::setSpeed(float x) {
    // A speed that is not a number would reach the player as its rate; it
    // counts as a missing argument.
    if (std::isnan(x))
        x = 1.0f;
    speedValue_ = std::max(std::min(x, 4.0f), 0.25f);
    if (player_->rate() > 0)
        player_->setRate(speedValue_);
}

JsonValue PlayerEngine::state() const {
    JsonObject state;
    state["pos"] = toMillis(player_->currentTime());
    state["dur"] = player_->hasCurrentItem() ? toMillis(player_->duration()) : 0;
    state["playing"] = player_->rate() > 0;
    state["index"] = index_;
    return state;
}

bool PlayerEngine::hasItem() const {
    return player_->hasCurrentItem();
}

double PlayerEngine::position() const {
    const double seconds = player_->currentTime();
    return std::isfinite(seconds) ? seconds : 0.0;
}

void PlayerEngine::observePlaying(PlayingObserver observer) {
    observers_.push_back(std::move(observer));
}

void PlayerEngine::setPlaying(bool playing) {
    // Observers hear every assignment, also one that keeps the value.
    for (const auto& observer : observers_)
        observer(playing);
    isPlaying_ = playing;
}

// Sleep timer: an absolute wall-clock deadline, so that starting other items
// re-arms the timer without moving the moment playback stops.

void PlayerEngine::setSleep(std::int64_t minutes) {
    if (minutes >= 1)
        sleepAt_ = clock_.now() + static_cast<double>(minutes) * 60.0;
    else
        sleepAt_.reset();
    armSleep();
}

void PlayerEngine::armSleep() {
    if (timer_)
        timer_->cancel();
    if (!sleepAt_)
        return;
    // A deadline that has passed, or is less than a second away, fires after
    // one second rather than at once.
    const double interval = std::max(*sleepAt_ - clock_.now(), 1.0);
    std::weak_ptr<PlayerEngine> weak = weak_from_this();
    timer_ = timers_.oneShot(interval, [weak] {
        if (auto self = weak.lock())
            self->sleepExpired();
    });
}

void PlayerEngine::sleepExpired() {
    player_->pause();
    setPlaying(false);
    sleepAt_.reset();
}

// The desktop's media controls.

void PlayerEngine::setupRemote() {
    if (!controls_)
        return;
    std::weak_ptr<PlayerEngine> weak = weak_from_this();
    platform::RemoteHandlers handlers;
    handlers.play = [weak] {
        if (auto self = weak.lock())
            self->play();
    };
    handlers.pause = [weak] {
        if (auto self = weak.lock())
            self->pause();
    };
    handlers.next = [weak] {
        if (auto self = weak.lock())
            self->next();
    };
    handlers.previous = [weak] {
        if (auto self = weak.lock())
            self->previous();
    };
    handlers.changePosition = [weak](double seconds) {
        auto self = weak.lock();
        // A position that is not a number names no place to go.
        if (!self || std::isnan(seconds))
            return;
        self->seek(saturatedMillis(seconds));
    };
    controls_->setHandlers(std::move(handlers));
}

void PlayerEngine::updateNowPlaying(const JsonValue& item) {
    if (!controls_)
        return;
    platform::NowPlayingInfo info;
    info.title = stringMember(item, "title").value_or("كوفا");
    info.artist = stringMember(item, "artist").value_or("");
    info.album = stringMember(item, "album").value_or("");
    const double duration = player_->hasCurrentItem() ? player_->duration() : 0.0;
    if (std::isfinite(duration))
        info.duration = duration;
    controls_->setNowPlaying(info);
}

} // namespace kova
