/*
 * Drives the native player through a queue and keeps the desktop's controls, the observers and the
 * stored state in step with it. Commands and the end of an item lead through goTo to startItem;
 * when the player has moved on by itself, itemAdvanced catches up. following picks the next index
 * and prepareNext opens it ahead. Queue indexes are shared with the player (as keys), the shuffled
 * round and the store, so replacing the queue has to drop the round and the prepared item. Engines
 * are made by create, because timers and callbacks need a weak pointer to a shared owner.
 */
#include "player/PlayerEngine.h"

#include "base/WeakCallback.h"
#include "player/ExistingFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace kova {
namespace {

using platform::PlaybackStatus;
using platform::PlayFailure;
using platform::Repeat;

// While playing, where playback stands is written this often.
constexpr double rememberInterval = 5.0;

// Milliseconds of a time in seconds (not NaN), truncated toward zero.
// Out-of-range values saturate: converting them would be undefined.
std::int64_t saturatedMillis(double seconds) {
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    // 1.2345 seconds give 1234. Infinity ends at the limit, but NaN would pass through clamp, so
    // callers rule it out first.
    return static_cast<std::int64_t>(std::clamp(std::trunc(seconds * 1000.0), -limit, limit));
}

// Whole milliseconds of a time in seconds; 0 when the time is unknown.
std::int64_t toMillis(double seconds) {
    // Infinity counts as unknown here, whereas saturatedMillis would turn it into a huge time.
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

float clampedSpeed(float x) {
    // A speed that is not a number would reach the player as its rate; it
    // counts as a missing argument.
    if (std::isnan(x))
        x = 1.0f;
    // The lower bound keeps the rate above 0, which state and setSpeed read as playing: a speed of
    // 0 becomes 0.25.
    return std::max(std::min(x, 4.0f), 0.25f);
}

double clampedVolume(double volume) {
    // NaN is tested first because clamp would return it unchanged.
    return std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
}

std::uint64_t randomSeed() {
    std::random_device device;
    // The first draw fills the upper half and the second the lower one, as a draw is normally 32
    // bits wide.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

} // namespace

std::shared_ptr<PlayerEngine> PlayerEngine::create(Services services) {
    // The constructor is private, which rules out make_shared. The wiring below cannot move into
    // the constructor, where weak_from_this is still empty.
    std::shared_ptr<PlayerEngine> engine(new PlayerEngine(std::move(services)));
    // The engine owns the player, so a shared pointer held by the player's events would be a cycle
    // that keeps both alive.
    const std::weak_ptr<PlayerEngine> weak = engine;
    platform::AudioPlayer::Events events;
    events.ready = whileAlive(weak, [](PlayerEngine& e) { e.itemReady(); });
    events.durationChanged = whileAlive(weak, [](PlayerEngine& e) { e.updateNowPlaying(); });
    events.ended = whileAlive(weak, [](PlayerEngine& e) { e.itemEnded(); });
    events.advanced =
        whileAlive(weak, [](PlayerEngine& e, std::int64_t key) { e.itemAdvanced(key); });
    events.failed = whileAlive(weak, [](PlayerEngine& e, PlayFailure why) { e.itemFailed(why); });
    engine->player_->setEvents(std::move(events));
    engine->player_->setVolume(engine->volume_);
    engine->setupRemote();
    if (engine->store_) {
        if (auto saved = engine->store_->load())
            engine->restore(std::move(*saved));
    }
    // restore can return before it publishes anything, so the controls get a first state here in
    // any case. It is forced because an unforced call is dropped when the state equals the default
    // published_.
    engine->publishState(true);
    return engine;
}

PlayerEngine::PlayerEngine(Services services)
    : player_(std::move(services.player)), timers_(services.timers), clock_(services.clock),
      controls_(services.controls), opener_(std::move(services.opener)),
      random_(services.random ? std::move(services.random) : randomSeed) {
    if (services.memory)
        store_.emplace(*services.memory);
    if (!opener_)
        opener_ = openItemFile;
    // A fresh id keeps the empty queue from passing for a stored one. The id is drawn before the
    // round seed, an order that a given `random` function sees.
    queueId_ = random_();
    nextRoundSeed_ = random_();
}

PlayerEngine::~PlayerEngine() {
    // Quitting keeps where playback stood.
    try {
        // The members are still whole here, so snapshot can ask the player for its position. An
        // exception must not leave a destructor, so a failed save is given up.
        savePlayback();
    } catch (...) {
    }
}

void PlayerEngine::setQueue(std::vector<JsonValue> items) {
    queue_ = std::move(items);
    // The new id makes the next save write the queue file.
    queueId_ = random_();
    round_.clear();
    // The same index may now mean another file. If prepared_ stayed at 3 and 3 still came next,
    // prepareNext would return early and leave the old file with the player.
    prepared_.reset();
    prepareNext();
    publishState();
    savePlayback();
}

std::string PlayerEngine::pathOf(std::int64_t i) const {
    if (i < 0 || i >= static_cast<std::int64_t>(queue_.size()))
        return "";
    return stringMember(queue_[static_cast<std::size_t>(i)], "path").value_or("");
}

// Queue positions and transport.

void PlayerEngine::playIndex(std::int64_t i) {
    // An index outside the queue is ignored, and the current item goes on.
    if (i < 0 || i >= static_cast<std::int64_t>(queue_.size()))
        return;
    // An item the page picks leads a new shuffled round.
    if (shuffle_)
        startRound(i);
    // The round now stands on i, so moveShuffleTo finds it current and does not start another.
    goTo(i);
}

void PlayerEngine::startItem(std::int64_t i) {
    // Set before the file is opened, so that itemFailed reports this item and not the one before.
    index_ = i;
    if (shuffle_)
        moveShuffleTo(i);
    finished_ = false;
    failed_ = false;
    prepared_.reset();
    // A copy, because setQueue may replace the queue while this item plays on.
    currentEntry_ = queue_[static_cast<std::size_t>(i)];
    ++itemStarts_;
    auto opened = opener_(pathOf(i));
    if (!opened.file) {
        // The old item is taken away as well; otherwise it would stay loaded under the new index.
        player_->replaceCurrentItem(std::nullopt);
        itemFailed(opened.failure);
        return;
    }
    // The player hands the key back in itemAdvanced, where it becomes the index.
    opened.file->key = i;
    player_->replaceCurrentItem(std::move(*opened.file));
    player_->play();
    player_->setRate(speedValue_);
    setPlaying(true);
    armSleep();
    // Has to come after the item is in the player and failed_ is cleared, since prepareNext
    // prepares nothing otherwise.
    prepareNext();
    publishState(true);
    savePlayback();
}

void PlayerEngine::next() {
    // Not automatic, so repeat one does not hold the listener on the same item.
    if (const auto following = this->following(false)) {
        goTo(*following);
        return;
    }
    // finished_ is not set here, so after a next at the end of the queue play resumes where the
    // item was paused.
    player_->pause();
    setPlaying(false);
}

void PlayerEngine::goTo(std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(queue_.size()))
        return;
    if (pathOf(i).empty()) {
        // Only the index moves; the item playing goes on.
        index_ = i;
        if (shuffle_)
            moveShuffleTo(i);
        // What follows depends on index_. With item 2 playing and entry 3 without a path, the
        // index moves to 3 and item 4 is prepared to follow item 2.
        prepareNext();
        publishState();
        return;
    }
    startItem(i);
}

void PlayerEngine::previous() {
    const auto size = static_cast<std::int64_t>(queue_.size());
    if (shuffle_ && index_ >= 0 && index_ < size) {
        // A round that does not stand on the current item is replaced by one that starts there,
        // which has nothing to go back to.
        ensureRound();
        if (const auto before = round_.peekPrevious()) {
            // Steps back before goTo, so that moveShuffleTo finds the item current and keeps the
            // round.
            round_.stepBack();
            goTo(static_cast<std::int64_t>(*before));
            return;
        }
    } else if (index_ >= 1) {
        goTo(index_ - 1);
        return;
    } else if (index_ == 0 && repeat_ == Repeat::All && size > 1) {
        // With repeat all the first item leads back to the last, index 4 of 5. A shuffled round
        // does not wrap backwards, and a single item just starts over.
        goTo(size - 1);
        return;
    }
    player_->seek(0);
    finished_ = false;
    if (controls_)
        controls_->seeked(0);
    publishState();
}

void PlayerEngine::play() {
    // An item that could not play is tried again; one that ran out starts over.
    if (failed_ && index_ >= 0 && index_ < static_cast<std::int64_t>(queue_.size())) {
        // startItem opens the file anew and clears failed_ itself.
        startItem(index_);
        return;
    }
    if (finished_) {
        finished_ = false;
        // Without this the player would be started at the end of the item.
        player_->seek(0);
        if (controls_)
            controls_->seeked(0);
    }
    player_->play();
    player_->setRate(speedValue_);
    setPlaying(true);
}

void PlayerEngine::pause() {
    player_->pause();
    setPlaying(false);
    // setPlaying has just dropped the periodic save, so the place is written now.
    savePlayback();
}

void PlayerEngine::stop() {
    player_->pause();
    // Removed before setPlaying, whose publishState then reports stopped rather than paused. The
    // position is saved as 0, since snapshot finds no item.
    player_->replaceCurrentItem(std::nullopt);
    prepared_.reset();
    finished_ = false;
    failed_ = false;
    setPlaying(false);
    savePlayback();
}

void PlayerEngine::seek(std::int64_t ms) {
    const double seconds = static_cast<double>(ms) / 1000.0;
    player_->seek(seconds);
    // After a seek play goes on from the new place and no longer starts over.
    finished_ = false;
    // publishState ignores a change of position alone, so the jump is announced separately.
    if (controls_)
        controls_->seeked(seconds);
    publishState();
}

void PlayerEngine::setSpeed(float x) {
    speedValue_ = clampedSpeed(x);
    // While paused the speed is just kept; play and startItem hand it to the player.
    if (player_->rate() > 0)
        player_->setRate(speedValue_);
    publishState();
    rememberSoon();
}

void PlayerEngine::setRepeat(Repeat repeat) {
    repeat_ = repeat;
    // Repeat changes what follows: with repeat one the current item is itself prepared next.
    prepareNext();
    publishState();
    rememberSoon();
}

void PlayerEngine::setShuffle(bool on) {
    // Switching on twice must not shuffle a running round anew.
    if (on == shuffle_)
        return;
    shuffle_ = on;
    round_.clear();
    // The current item leads the round, so it goes on undisturbed and the others follow it.
    if (on && index_ >= 0 && index_ < static_cast<std::int64_t>(queue_.size()))
        startRound(index_);
    prepared_.reset();
    prepareNext();
    publishState();
    rememberSoon();
}

void PlayerEngine::setVolume(double volume) {
    volume_ = clampedVolume(volume);
    player_->setVolume(volume_);
    publishState();
    rememberSoon();
}

JsonValue PlayerEngine::state() const {
    JsonObject state;
    state["pos"] = toMillis(player_->currentTime());
    state["dur"] = player_->hasCurrentItem() ? toMillis(player_->duration()) : 0;
    // Asks the player itself, so this may differ from isPlaying_ while the two are out of step.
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

// What follows an item: repeat and shuffle.

std::optional<std::int64_t> PlayerEngine::following(bool automatic) {
    const auto size = static_cast<std::int64_t>(queue_.size());
    if (size == 0)
        return std::nullopt;
    const bool inQueue = index_ >= 0 && index_ < size;
    // Checked before shuffle, so repeat one also holds an item inside a shuffled round.
    if (automatic && repeat_ == Repeat::One && inQueue)
        return index_;
    if (shuffle_ && inQueue) {
        ensureRound();
        if (const auto after = round_.peekNext())
            return static_cast<std::int64_t>(*after);
        if (repeat_ == Repeat::All) {
            // Looks ahead without touching the round. moveShuffleTo later starts the new round
            // from the same seed, so the item prepared here is the one that leads it.
            return static_cast<std::int64_t>(ShuffleOrder::firstOfRound(
                queue_.size(), static_cast<std::size_t>(index_), nextRoundSeed_));
        }
        return std::nullopt;
    }
    // An index of -1 gives 0, the first item. An index left beyond a shorter new queue has no
    // successor: 7 in a queue of 3 gives 0 with repeat all, and nothing otherwise.
    if (index_ + 1 < size)
        return index_ + 1;
    if (repeat_ == Repeat::All)
        return 0;
    return std::nullopt;
}

void PlayerEngine::startRound(std::int64_t first) {
    // Takes a fresh seed and leaves nextRoundSeed_ alone, as that one belongs to the round after
    // this.
    round_.start(queue_.size(), static_cast<std::size_t>(first), random_());
}

void PlayerEngine::ensureRound() {
    // The caller makes sure that index_ lies in the queue; -1 would turn into a huge number. A
    // round is rebuilt when it is empty, has another size or stands elsewhere.
    const auto at = static_cast<std::size_t>(index_);
    if (round_.empty() || round_.size() != queue_.size() || round_.current() != at)
        startRound(index_);
}

void PlayerEngine::moveShuffleTo(std::int64_t i) {
    const auto at = static_cast<std::size_t>(i);
    // The round is kept when it already stands on the item or can advance to it.
    if (!round_.empty() && round_.size() == queue_.size() &&
        (round_.current() == at || round_.advanceTo(at)))
        return;
    // The first item of the next round, or one picked out of order.
    round_.start(queue_.size(), at, nextRoundSeed_);
    // Changed after the round has taken the seed, so that following looks ahead to the round after
    // this one.
    nextRoundSeed_ = ShuffleOrder::nextSeed(nextRoundSeed_);
}

// The next item is opened ahead, so that it follows without a gap.
void PlayerEngine::prepareNext() {
    // Automatic, since this item comes when the current one ends; a next command may lead
    // elsewhere under repeat one.
    const auto following =
        failed_ || !player_->hasCurrentItem() ? std::nullopt : this->following(true);
    // Already handed over, so the file is not opened again.
    if (following && following == prepared_)
        return;
    // Cleared before the early returns below, so that a failed open is tried again at the next
    // call.
    prepared_.reset();
    const std::string path = following ? pathOf(*following) : "";
    if (path.empty()) {
        player_->setNextItem(std::nullopt);
        return;
    }
    auto opened = opener_(path);
    if (!opened.file) {
        // Its failure is reported when its turn comes.
        player_->setNextItem(std::nullopt);
        return;
    }
    opened.file->key = *following;
    player_->setNextItem(std::move(*opened.file));
    // Set last, once the player really has the item.
    prepared_ = following;
}

// What the player reports.

void PlayerEngine::itemReady() {
    // The length may be known only now, so the item's details are sent again.
    updateNowPlaying();
    publishState(true);
}

void PlayerEngine::itemEnded() {
    // Reached when the player had no next item to move on to, for example because its file did not
    // open; goTo now tries it and reports the failure.
    if (const auto following = this->following(true)) {
        goTo(*following);
        notifyChange();
        return;
    }
    // The end of the queue: paused on the last item, ready to start it over.
    player_->pause();
    setPlaying(false);
    // play reads this and starts the last item over.
    finished_ = true;
    notifyChange();
    savePlayback();
}

void PlayerEngine::itemAdvanced(std::int64_t key) {
    // The prepared item is now the current one. Under repeat one, key 2 is followed by 2 again;
    // with prepared_ still at 2, prepareNext would return early and the item would not repeat a
    // second time.
    prepared_.reset();
    index_ = key;
    // The player has already started the item, so this does the bookkeeping of startItem without
    // opening or playing. A key outside the queue leaves currentEntry_ as it was.
    if (key >= 0 && key < static_cast<std::int64_t>(queue_.size())) {
        if (shuffle_)
            moveShuffleTo(key);
        currentEntry_ = queue_[static_cast<std::size_t>(key)];
    }
    ++itemStarts_;
    finished_ = false;
    failed_ = false;
    updateNowPlaying();
    // Arms the timer again for the same deadline, as startItem does.
    armSleep();
    prepareNext();
    publishState(true);
    notifyChange();
    savePlayback();
}

void PlayerEngine::itemFailed(PlayFailure reason) {
    // Set before setPlaying, so that the state it publishes is stopped. Playback does not skip to
    // the next item.
    failed_ = true;
    prepared_.reset();
    player_->setNextItem(std::nullopt);
    setPlaying(false);
    Failure failure{index_, pathOf(index_), reason};
    for (const auto& observer : failureObservers_)
        observer(failure);
    // The desktop names the item that failed, beside its stopped status.
    updateNowPlaying();
    publishState();
    savePlayback();
}

// Observers.

void PlayerEngine::observePlaying(PlayingObserver observer) {
    observers_.push_back(std::move(observer));
}

void PlayerEngine::observeFailures(std::function<void(const Failure&)> observer) {
    failureObservers_.push_back(std::move(observer));
}

void PlayerEngine::observeChanges(std::function<void()> observer) {
    changeObservers_.push_back(std::move(observer));
}

void PlayerEngine::notifyChange() {
    for (const auto& observer : changeObservers_)
        observer();
}

void PlayerEngine::setPlaying(bool playing) {
    // Observers hear every assignment, also one that keeps the value.
    for (const auto& observer : observers_)
        observer(playing);
    isPlaying_ = playing;
    // A running timer is kept, so quick changes of item do not put off the next save.
    if (playing && store_ && !saveTimer_) {
        saveTimer_ = timers_.repeating(
            rememberInterval,
            whileAlive(weak_from_this(), [](PlayerEngine& e) { e.savePlayback(); }));
    } else if (!playing && saveTimer_) {
        saveTimer_.reset();
    }
    publishState();
}

// Sleep timer: an absolute wall-clock deadline, so that starting other items
// re-arms the timer without moving the moment playback stops.

void PlayerEngine::setSleep(std::int64_t minutes) {
    // Zero or less switches the sleep timer off.
    if (minutes >= 1)
        sleepAt_ = clock_.now() + static_cast<double>(minutes) * 60.0;
    else
        sleepAt_.reset();
    armSleep();
}

void PlayerEngine::armSleep() {
    // The old timer goes first, so that one timer at most can stop playback.
    if (timer_)
        timer_->cancel();
    if (!sleepAt_)
        return;
    // A deadline that has passed, or is less than a second away, fires after
    // one second rather than at once.
    const double interval = std::max(*sleepAt_ - clock_.now(), 1.0);
    timer_ = timers_.oneShot(
        interval, whileAlive(weak_from_this(), [](PlayerEngine& e) { e.sleepExpired(); }));
}

void PlayerEngine::sleepExpired() {
    player_->pause();
    setPlaying(false);
    // If the deadline stayed, the next item started would arm the timer again and be paused after
    // a second.
    sleepAt_.reset();
    savePlayback();
}

// The desktop's media controls.

void PlayerEngine::setupRemote() {
    if (!controls_)
        return;
    const std::weak_ptr<PlayerEngine> weak = weak_from_this();
    platform::RemoteHandlers handlers;
    handlers.play = whileAlive(weak, [](PlayerEngine& e) { e.play(); });
    handlers.pause = whileAlive(weak, [](PlayerEngine& e) { e.pause(); });
    handlers.next = whileAlive(weak, [](PlayerEngine& e) { e.next(); });
    handlers.previous = whileAlive(weak, [](PlayerEngine& e) { e.previous(); });
    // Unlike stop(), this keeps the item loaded, paused at its start, so the desktop's play can go
    // on with it.
    handlers.stop = whileAlive(weak, [](PlayerEngine& e) {
        e.pause();
        e.seek(0);
    });
    handlers.changePosition = whileAlive(weak, [](PlayerEngine& e, double seconds) {
        // A position that is not a number names no place to go.
        if (!std::isnan(seconds))
            e.seek(saturatedMillis(seconds));
    });
    handlers.seekBy = whileAlive(weak, [](PlayerEngine& e, double seconds) {
        if (std::isnan(seconds) || !e.hasItem())
            return;
        double target = e.position() + seconds;
        const double length = e.player_->duration();
        // Limits the target only when the length is known. At 170 of 180 seconds, 30 forward gives
        // 180, and at 5 seconds, 10 back gives 0.
        if (std::isfinite(length))
            target = std::min(target, length);
        e.seek(saturatedMillis(std::max(target, 0.0)));
    });
    handlers.setRepeat = whileAlive(weak, [](PlayerEngine& e, Repeat r) { e.setRepeat(r); });
    handlers.setShuffle = whileAlive(weak, [](PlayerEngine& e, bool on) { e.setShuffle(on); });
    handlers.setVolume = whileAlive(weak, [](PlayerEngine& e, double v) { e.setVolume(v); });
    controls_->setHandlers(std::move(handlers));
}

std::string PlayerEngine::currentPath() const {
    // Reads the copy made at the start of the item, so a new queue does not change the answer.
    return stringMember(currentEntry_, "path").value_or(std::string());
}

void PlayerEngine::setNowPlayingEnricher(NowPlayingEnricher enricher) {
    enricher_ = std::move(enricher);
}

void PlayerEngine::republishNowPlaying() {
    if (player_->hasCurrentItem())
        updateNowPlaying();
}

void PlayerEngine::updateNowPlaying() {
    if (!controls_)
        return;
    const JsonValue& item = currentEntry_;
    platform::NowPlayingInfo info;
    info.itemStart = itemStarts_;
    info.title = stringMember(item, "title").value_or("كوفا");
    info.artist = stringMember(item, "artist").value_or("");
    info.album = stringMember(item, "album").value_or("");
    const double duration = player_->hasCurrentItem() ? player_->duration() : 0.0;
    // A failed item is shown without a length.
    if (std::isfinite(duration) && !failed_)
        info.duration = duration;
    // Runs last, so it sees what the entry provided and can fill in the rest. An entry without a
    // path is not enriched.
    if (enricher_) {
        if (const auto path = stringMember(item, "path"))
            enricher_(*path, info);
    }
    controls_->setNowPlaying(info);
}

void PlayerEngine::publishState(bool force) {
    if (!controls_)
        return;
    platform::PlaybackState state;
    // A failed item counts as stopped even if the player still holds one.
    const bool itemPlays = player_->hasCurrentItem() && !failed_;
    state.status = !itemPlays   ? PlaybackStatus::Stopped
                   : isPlaying_ ? PlaybackStatus::Playing
                                : PlaybackStatus::Paused;
    state.rate = speedValue_;
    state.volume = volume_;
    state.repeat = repeat_;
    state.shuffle = shuffle_;
    // Asks the same question as next(). With shuffle on this may start a round, so publishing is
    // not a pure read.
    state.canGoNext = following(false).has_value();
    // True on the first item as well, because previous then returns to its start.
    state.canGoPrevious = index_ >= 0 && !queue_.empty();
    state.position = position();
    // The copy takes the old position, so the comparison covers all but the position: 12 seconds
    // published and 15 now, with the rest equal, sends nothing.
    auto unmoved = state;
    unmoved.position = published_.position;
    // Between changes the controls count the position on by themselves.
    if (!force && unmoved == published_)
        return;
    published_ = state;
    controls_->setPlaybackState(state);
}

// Where playback stood, kept across launches.

SavedPlayback PlayerEngine::snapshot() const {
    // The queue stays empty here, as savePlayback passes it separately and so avoids a copy.
    SavedPlayback saved;
    saved.queueId = queueId_;
    saved.index = index_;
    saved.position = player_->hasCurrentItem() ? position() : 0;
    saved.speed = speedValue_;
    saved.repeat = repeat_;
    saved.shuffle = shuffle_;
    // A round left over from before is not stored while shuffle is off.
    if (shuffle_ && !round_.empty())
        saved.round = SavedShuffle{round_.seed(), round_.first(), round_.cursor()};
    saved.volume = volume_;
    return saved;
}

void PlayerEngine::savePlayback() {
    if (store_)
        store_->save(snapshot(), queue_);
}

void PlayerEngine::rememberSoon() {
    // One pending save serves a burst of changes, such as a dragged volume slider. Later changes
    // do not put it off, and the state is read when it fires.
    if (!store_ || rememberTimer_)
        return;
    rememberTimer_ =
        timers_.oneShot(rememberInterval, whileAlive(weak_from_this(), [](PlayerEngine& e) {
                            // Cleared so that the next change can set a new timer.
                            e.rememberTimer_.reset();
                            e.savePlayback();
                        }));
}

void PlayerEngine::restore(SavedPlayback saved) {
    // Items whose files are gone are left out; the rest keep their order.
    const auto size = static_cast<std::int64_t>(saved.queue.size());
    // These views point into saved.queue. Each is read before its entry is moved away at the end
    // of the loop below.
    std::vector<std::string_view> paths;
    paths.reserve(saved.queue.size());
    for (const auto& item : saved.queue) {
        const auto* object = item.if_object();
        const auto* path = object ? object->if_contains("path") : nullptr;
        paths.push_back(path && path->is_string() ? std::string_view(path->get_string())
                                                  : std::string_view());
    }
    const auto exists = existingFiles(paths);
    std::vector<JsonValue> kept;
    kept.reserve(saved.queue.size());
    std::int64_t index = -1;
    bool sameItem = false;
    for (std::int64_t i = 0; i < size; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Entries without a path are no file, and are kept as they are.
        if (!paths[at].empty() && !exists[at])
            continue;
        if (i == saved.index) {
            // The index counts kept entries: saved at 3 with entry 1 gone, it becomes 2.
            index = static_cast<std::int64_t>(kept.size());
            sameItem = true;
        } else if (i > saved.index && index < 0 && saved.index >= 0) {
            // The saved item is gone, so the first one kept after it takes its place. With entries
            // 1 and 2 of five gone and 2 saved, old entry 3 is chosen, now at index 1.
            index = static_cast<std::int64_t>(kept.size());
        }
        kept.push_back(std::move(saved.queue[at]));
    }
    // Nothing was kept at or after the saved place, so the last entry left is taken.
    if (index < 0 && saved.index >= 0 && !kept.empty())
        index = static_cast<std::int64_t>(kept.size()) - 1;
    // Moving entries out does not change the size of saved.queue, so the two sizes still tell
    // whether any was left out.
    const bool wholeQueue = kept.size() == saved.queue.size();

    queue_ = std::move(kept);
    // A shortened queue gets a new id, so that the next save writes it; a whole one keeps its id
    // and its file.
    queueId_ = wholeQueue ? saved.queueId : random_();
    speedValue_ = clampedSpeed(saved.speed);
    volume_ = clampedVolume(saved.volume);
    player_->setVolume(volume_);
    repeat_ = saved.repeat;
    shuffle_ = saved.shuffle;
    index_ = index;
    const bool inQueue = index_ >= 0 && index_ < static_cast<std::int64_t>(queue_.size());
    if (shuffle_ && inQueue) {
        // A round refers to positions in the queue, so it fits only if no entry was left out. It
        // also has to stand on the restored item; otherwise a new round starts there.
        const bool restored = wholeQueue && saved.round &&
                              round_.restore(queue_.size(), saved.round->first, saved.round->seed,
                                             saved.round->cursor) &&
                              round_.current() == static_cast<std::size_t>(index_);
        if (!restored)
            startRound(index_);
    }
    // Nothing to load. create publishes the state after this returns.
    if (!inQueue || pathOf(index_).empty())
        return;
    // Paused where it stood; a file that cannot open is tried again on play.
    auto opened = opener_(pathOf(index_));
    currentEntry_ = queue_[static_cast<std::size_t>(index_)];
    if (!opened.file) {
        // Makes play go through startItem. The failure observers are not told here.
        failed_ = true;
        return;
    }
    opened.file->key = index_;
    ++itemStarts_;
    player_->replaceCurrentItem(std::move(*opened.file));
    // The position belongs to the saved item; one that took its place begins at its start. The
    // player is not started, so the item waits paused.
    if (sameItem && saved.position > 0)
        player_->seek(saved.position);
    prepareNext();
    // The desktop shows the item at once, before the player has opened it
    // (its length follows when it has).
    updateNowPlaying();
    publishState(true);
}

} // namespace kova
