#pragma once

#include "platform/api/AudioPlayer.h"
#include "platform/glib/GRef.h"
#include "platform/gst/GstRef.h"

#include <memory>
#include <optional>
#include <string>

namespace kova::gst {

// The audio player on a GStreamer playbin. Every item plays its sound only,
// whatever else the file holds, through one fixed format (32-bit float, 48 kHz,
// stereo), so that neither the time stretcher nor the sound server ever sees a
// change of format; scaletempo keeps the pitch at every rate. The rate is
// written into the segments the decoders send, so that it changes without a
// seek and holds across items; the next item is handed to playbin before the
// current one ends, so that it follows without a gap. Files arrive open and
// checked, and playbin reads exactly those. Lives on the main thread; what the
// streaming threads touch is shared under a lock.
class GstAudioPlayer final : public platform::AudioPlayer {
  public:
    // `sinkDescription` is a pipeline description of the audio output, such as
    // "fakesink sync=true"; without one the system's output is used.
    explicit GstAudioPlayer(const std::optional<std::string>& sinkDescription = std::nullopt);
    ~GstAudioPlayer() override;
    GstAudioPlayer(const GstAudioPlayer&) = delete;
    GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

    void setEvents(Events events) override;
    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override;
    void replaceCurrentItem(std::optional<platform::MediaFile> item) override;
    void setNextItem(std::optional<platform::MediaFile> item) override;
    bool hasCurrentItem() const override { return current_.has_value(); }
    double currentTime() const override;
    double duration() const override;
    void seek(double seconds) override;
    void setVolume(double volume) override;

    // The audio output, for tests that listen to what reaches it.
    GstElement* audioSink() const { return sink_.get(); }

    // What the streaming threads share with the player.
    struct Shared;

  private:
    // Where the current item stands.
    enum class ItemState {
        None,    // no item
        Opening, // handed to playbin, not prerolled yet
        Ready,   // prerolled: playing or paused as asked
        Ended,   // played to its end, nothing followed
        Failed,  // cannot play; silent
    };

    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void handle(GstMessage* message);
    void opened();
    void streamStarted();
    void errorReported(GstMessage* message);
    void noteMissingPlugin(GstMessage* message);
    void watchForTheEnd();
    bool checkEnd();
    void seekNow(double seconds);
    void applyState();
    void fail(platform::PlayFailure reason, const char* detail);
    void renewStretcher();

    GstRef<GstElement> playbin_;
    // The bin that converts to the playing format, then stretches time.
    GstRef<GstElement> filter_;
    GstRef<GstElement> format_;
    GstRef<GstElement> stretcher_;
    GstRef<GstElement> sink_;
    std::shared_ptr<Shared> shared_;
    guint busWatch_ = 0;
    Events events_;

    ItemState state_ = ItemState::None;
    std::optional<platform::MediaFile> current_;
    // What the caller asked for: playing or paused, and at which rate.
    bool playRequested_ = false;
    double rate_ = 1.0;
    // Where the last seek went: applied once the item is open, and the
    // position while the pipeline settles.
    std::optional<double> seekTarget_;
    double reportedDuration_ = 0;
    // The current item's own stream start has come (later ones are items
    // that followed it).
    bool firstStreamSeen_ = false;
    // playbin found something that is not media and has no decoder for it.
    bool notMedia_ = false;
    // The next item could not open while the current one still sounded: it is
    // reported once the current one has played out.
    std::optional<platform::PlayFailure> nextFailure_;
    std::string nextFailureDetail_;
    glib::GUnique<GSource> endWatch_;
    double lastPosition_ = -1;
    int stalledChecks_ = 0;
};

} // namespace kova::gst
