#pragma once

// The player engine on the real GStreamer player and the real GLib main loop,
// its sound played into a clocked fakesink that the test listens to.

#include "platform/glib/MainLoop.h"
#include "platform/gst/GstAudioPlayer.h"
#include "player/PlayerEngine.h"
#include "tests/support/RunLoop.h"
#include "tests/support/Fakes.h"

#include <glib.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kova::test {

// Makes a media file with ffmpeg: `input` and `codec` are its option texts.
// Empty on failure.
std::string makeMedia(const std::string& path, const std::string& input, const std::string& codec);
// A sine tone of `seconds`, at a sample rate and a number of channels.
std::string makeTone(const std::string& folder, const std::string& name, double seconds,
                     int sampleRate, int channels, const std::string& codec);

// A 48 kHz stereo 16-bit WAV file of `frames` silent frames, with a full-scale
// click at the frames listed.
std::string writeClicks(const std::string& path, std::uint32_t frames,
                        const std::vector<std::uint32_t>& clicks);

// What reaches the sink, buffer by buffer, in running time.
class SoundWatch {
  public:
    struct Buffer {
        std::uint32_t stream = 0; // seqnum of the stream start it belongs to
        GstClockTime start = 0;   // running time
        GstClockTime end = 0;
        std::uint64_t samples = 0;
        std::chrono::steady_clock::time_point heard;
    };

    // Listens to the fakesink named "watch" inside the audio output `sink`.
    explicit SoundWatch(GstElement* sink);
    ~SoundWatch();
    SoundWatch(const SoundWatch&) = delete;
    SoundWatch& operator=(const SoundWatch&) = delete;

    std::vector<Buffer> buffers() const;
    // The frames, counted over everything the sink played, that held a click.
    std::vector<std::uint64_t> clicks() const;
    void clear();
    // Running-time gaps (nanoseconds, negative for overlaps) where one stream
    // gives way to the next.
    std::vector<std::int64_t> streamChangeGaps() const;
    std::size_t streams() const;

  private:
    static void handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer self);

    GstElement* sink_ = nullptr;
    gulong handler_ = 0;
    mutable std::mutex mutex_;
    std::vector<Buffer> buffers_;
    std::uint64_t frames_ = 0;
    std::vector<std::uint64_t> clicks_;
};

// The longest time the main loop went without turning, measured by a timer
// that should fire every 10 ms.
class LoopWatch {
  public:
    LoopWatch();
    ~LoopWatch();
    double longestGap() const { return longest_; }
    void reset();

  private:
    static gboolean tick(gpointer self);
    guint source_ = 0;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
};

struct PlaybackRig {
    static constexpr const char* sink = "fakesink name=watch sync=true signal-handoffs=true";

    explicit PlaybackRig(platform::Preferences* memory = nullptr);

    std::int64_t pos() const { return engine->state().at("pos").as_int64(); }
    std::int64_t dur() const { return engine->state().at("dur").as_int64(); }
    bool playing() const { return engine->state().at("playing").as_bool(); }
    // Loads a queue of paths (any text: missing files, folders, pipes).
    void load(const std::vector<std::string>& paths);

    glib::GLibTimers timers;
    glib::SystemClock clock;
    FakeMediaControls controls;
    gst::GstAudioPlayer* player = nullptr;
    std::shared_ptr<PlayerEngine> engine;
    std::vector<PlayerEngine::Failure> failures;
};

} // namespace kova::test
