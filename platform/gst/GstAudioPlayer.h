#pragma once

#include "platform/api/AudioPlayer.h"
#include "platform/gst/GstRef.h"

#include <optional>
#include <string>

namespace kova::gst {

// The audio player on a GStreamer playbin: audio only, scaletempo keeping the
// pitch at every rate, exact seeks, and the end of each item reported from the
// bus on the main loop. Lives on the main thread.
class GstAudioPlayer final : public platform::AudioPlayer {
  public:
    // `sinkDescription` is a pipeline description of the audio output, such as
    // "fakesink sync=true"; without one the system's output is used.
    explicit GstAudioPlayer(const std::optional<std::string>& sinkDescription = std::nullopt);
    ~GstAudioPlayer() override;
    GstAudioPlayer(const GstAudioPlayer&) = delete;
    GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override;
    void replaceCurrentItem(const std::optional<std::string>& path) override;
    bool hasCurrentItem() const override { return item_.has_value(); }
    double currentTime() const override;
    double duration() const override;
    void seek(double seconds) override;
    void setEndOfItemHandler(std::function<void()> handler) override;

  private:
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void handle(GstMessage* message);
    void prerolled();
    void seekNow(double seconds);
    void applyState();
    void fail(const char* reason);

    GstRef<GstElement> playbin_;
    guint busWatch_ = 0;
    std::optional<std::string> item_;
    std::function<void()> endOfItem_;
    // What the caller asked for: playing or paused, and at which rate.
    bool playing_ = false;
    double rate_ = 1.0;
    // The rate of the segment being played; a new item starts at 1.
    double segmentRate_ = 1.0;
    // Until the item has prerolled, seeks and rate changes wait here.
    bool prerolled_ = false;
    std::optional<double> pendingSeek_;
    // Where the last seek went: the position while the pipeline settles.
    std::optional<double> seekTarget_;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace kova::gst
