#pragma once

#include "base/Json.h"
#include "platform/api/AudioPlayer.h"
#include "platform/api/MediaControls.h"
#include "platform/api/Preferences.h"
#include "platform/api/Timers.h"
#include "platform/api/WallClock.h"
#include "player/ItemOpener.h"
#include "player/PlaybackStore.h"
#include "player/ShuffleOrder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// The one audio engine of the process: a queue of media entries handed over by
// the page, played one item after the other by the native player (the next
// one prepared so that it follows without a gap), with speed, volume, repeat
// and shuffle, a sleep timer, the desktop's media controls and a memory of
// where playback stood. It knows nothing of its observers: they subscribe to
// its signals, and it tells the media controls what they show.
class PlayerEngine : public std::enable_shared_from_this<PlayerEngine> {
  public:
    struct Services {
        std::unique_ptr<platform::AudioPlayer> player;
        platform::Timers& timers;
        const platform::WallClock& clock;
        platform::MediaControls* controls = nullptr; // none: no remote commands
        // Where playback is kept across launches; none: nothing is kept.
        platform::Preferences* memory = nullptr;
        ItemOpener opener = openItemFile;
        // Seeds of shuffled rounds; a random device when not given.
        std::function<std::uint64_t()> random = {};
    };

    // A queue item that could not start.
    struct Failure {
        std::int64_t index = -1;
        std::string path;
        platform::PlayFailure reason = platform::PlayFailure::Missing;
    };

    // Makes the engine, and restores the stored playback paused when there is one.
    static std::shared_ptr<PlayerEngine> create(Services services);
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // The queue as the page last loaded it. Replacing it changes nothing else;
    // the item playing goes on.
    const std::vector<JsonValue>& queue() const { return queue_; }
    void setQueue(std::vector<JsonValue> items);

    void playIndex(std::int64_t i);
    // The next item (also with repeat one), or a pause at the end of the queue.
    void next();
    // The item played before (shuffle retraces its round), or the start of the
    // first one.
    void previous();
    void play();
    void pause();
    // Pauses and removes the item; the queue and the index stay.
    void stop();
    void seek(std::int64_t ms);
    void setSpeed(float x);
    void setSleep(std::int64_t minutes);
    void setRepeat(platform::Repeat repeat);
    void setShuffle(bool on);
    // 0 to 1, on the player's cubic scale; NaN counts as 1.
    void setVolume(double volume);
    // {"pos", "dur", "playing", "index"}
    JsonValue state() const;

    std::int64_t index() const { return index_; }
    float speed() const { return speedValue_; }
    bool isPlaying() const { return isPlaying_; }
    platform::Repeat repeat() const { return repeat_; }
    bool shuffle() const { return shuffle_; }
    double volume() const { return volume_; }
    bool hasItem() const;
    // The path of the current item's entry; empty when there is none.
    std::string currentPath() const;
    // Seconds into the current item (0 when unknown).
    double position() const;
    std::optional<double> sleepDeadline() const { return sleepAt_; }

    // Called before every assignment of isPlaying, also when the value does not
    // change, with the value about to be assigned.
    using PlayingObserver = std::function<void(bool playing)>;
    void observePlaying(PlayingObserver observer);
    // Called once for each start of an item that cannot play.
    void observeFailures(std::function<void(const Failure&)> observer);
    // Called when the current item changed without a page command (the end of
    // an item), so the page may hear of it at once.
    void observeChanges(std::function<void()> observer);

    // Fills what the item's entry leaves empty (album artist, cover, ...) from
    // elsewhere, before each item is published as now playing.
    using NowPlayingEnricher =
        std::function<void(const std::string& path, platform::NowPlayingInfo&)>;
    void setNowPlayingEnricher(NowPlayingEnricher enricher);
    // Publishes the current item again, for facts that arrived after it started.
    void republishNowPlaying();

    // Writes the playback state now (it is also written by itself).
    void savePlayback();

  private:
    explicit PlayerEngine(Services services);
    void setupRemote();
    void restore(SavedPlayback saved);

    // Opens item i (in range, with a path) and starts it playing.
    void startItem(std::int64_t i);
    // playIndex without leading a new shuffled round.
    void goTo(std::int64_t i);
    void itemReady();
    void itemEnded();
    void itemAdvanced(std::int64_t key);
    void itemFailed(platform::PlayFailure reason);
    void reportFailure(std::int64_t i, platform::PlayFailure reason);
    // The item after the current one: for the end of an item (`automatic`,
    // where repeat one replays it) or for a next command.
    std::optional<std::int64_t> following(bool automatic);
    void prepareNext();
    void startRound(std::int64_t first);
    // A round whose cursor is on the current item.
    void ensureRound();
    void moveShuffleTo(std::int64_t i);
    std::string pathOf(std::int64_t i) const;

    void updateNowPlaying();
    // Tells the controls, when something but the position changed or `force`.
    void publishState(bool force = false);
    void notifyChange();
    void setPlaying(bool playing);
    void armSleep();
    void sleepExpired();
    void rememberSoon();
    SavedPlayback snapshot() const;

    std::unique_ptr<platform::AudioPlayer> player_;
    platform::Timers& timers_;
    const platform::WallClock& clock_;
    platform::MediaControls* controls_;
    std::optional<PlaybackStore> store_;
    ItemOpener opener_;
    std::function<std::uint64_t()> random_;

    std::vector<JsonValue> queue_;
    std::uint64_t queueId_ = 0;
    std::int64_t index_ = -1;
    std::unique_ptr<platform::Timer> timer_;
    std::optional<double> sleepAt_;
    float speedValue_ = 1.0f;
    double volume_ = 1.0;
    platform::Repeat repeat_ = platform::Repeat::Off;
    bool shuffle_ = false;
    ShuffleOrder round_;
    std::uint64_t nextRoundSeed_ = 0;
    bool isPlaying_ = false;
    // The queue ran out: play starts the last item again from its start.
    bool finished_ = false;
    // The current item could not play: play tries it again.
    bool failed_ = false;
    // The item handed to the player to follow the current one.
    std::optional<std::int64_t> prepared_;
    platform::PlaybackState published_;
    NowPlayingEnricher enricher_;
    // The entry of the item the player holds, as it was when it started.
    JsonValue currentEntry_;
    // Counts the items started, so that news about one keeps its identity.
    std::uint64_t itemStarts_ = 0;
    std::unique_ptr<platform::Timer> saveTimer_;
    std::unique_ptr<platform::Timer> rememberTimer_;
    std::vector<PlayingObserver> observers_;
    std::vector<std::function<void(const Failure&)>> failureObservers_;
    std::vector<std::function<void()>> changeObservers_;
};

} // namespace kova
