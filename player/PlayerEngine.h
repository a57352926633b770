#pragma once

#include "base/Json.h"
#include "platform/api/AudioPlayer.h"
#include "platform/api/MediaControls.h"
#include "platform/api/Timers.h"
#include "platform/api/WallClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kova {

// The one audio engine of the process: a queue of media entries handed over by
// the page, played one item after the other by the native player, with speed,
// a sleep timer and the desktop's media controls. It knows nothing of its
// observers; they subscribe to the isPlaying change signal.
class PlayerEngine : public std::enable_shared_from_this<PlayerEngine> {
  public:
    struct Services {
        std::unique_ptr<platform::AudioPlayer> player;
        platform::Timers& timers;
        const platform::WallClock& clock;
        platform::MediaControls* controls = nullptr; // none: no remote commands
    };

    static std::shared_ptr<PlayerEngine> create(Services services);
    ~PlayerEngine();

    // The queue as the page last loaded it; assigning it changes nothing else.
    std::vector<JsonValue> queue;

    void playIndex(std::int64_t i);
    void next();
    // The item before, or the start of the first one.
    void previous();
    void play();
    void pause();
    void stop();
    void seek(std::int64_t ms);
    void setSpeed(float x);
    void setSleep(std::int64_t minutes);
    // {"pos", "dur", "playing", "index"}
    JsonValue state() const;

    std::int64_t index() const { return index_; }
    float speed() const { return speedValue_; }
    bool isPlaying() const { return isPlaying_; }
    bool hasItem() const;
    // Seconds into the current item (0 when unknown).
    double position() const;
    std::optional<double> sleepDeadline() const { return sleepAt_; }

    // Called before every assignment of isPlaying, also when the value does not
    // change, with the value about to be assigned.
    using PlayingObserver = std::function<void(bool playing)>;
    void observePlaying(PlayingObserver observer);

  private:
    explicit PlayerEngine(Services services);
    void setupRemote();
    void updateNowPlaying(const JsonValue& item);
    void armSleep();
    void sleepExpired();
    void setPlaying(bool playing);

    std::unique_ptr<platform::AudioPlayer> player_;
    platform::Timers& timers_;
    const platform::WallClock& clock_;
    platform::MediaControls* controls_;
    std::int64_t index_ = -1;
    std::unique_ptr<platform::Timer> timer_;
    std::optional<double> sleepAt_;
    float speedValue_ = 1.0f;
    bool isPlaying_ = false;
    std::vector<PlayingObserver> observers_;
};

} // namespace kova
