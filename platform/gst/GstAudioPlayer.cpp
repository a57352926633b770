#include "platform/gst/GstAudioPlayer.h"

#include "platform/glib/GRef.h"
#include "platform/gst/GstInit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

namespace kova::gst {
namespace {

// playbin's GstPlayFlags: audio only, with software volume.
constexpr guint playFlagAudio = 1u << 1;
constexpr guint playFlagSoftVolume = 1u << 4;

// How long the player waits for a new item to preroll, so that its duration is
// known when the caller publishes it. Local files take a few milliseconds; the
// bound only matters on a heavily loaded machine, where a shorter one left the
// desktop's media controls without a length.
constexpr GstClockTime prerollWait = 1500 * GST_MSECOND;

double unknownTime() {
    return std::numeric_limits<double>::quiet_NaN();
}

gint64 toNanoseconds(double seconds) {
    // Far beyond any real item, yet inside gint64 nanoseconds.
    constexpr double maxSeconds = 9.0e9;
    return static_cast<gint64>(std::clamp(seconds, 0.0, maxSeconds) * GST_SECOND);
}

// The sound server learns that this is music: PulseAudio's and PipeWire's
// sinks take the stream's properties from "stream-properties", read when the
// stream opens on the way to PAUSED.
void tagStreamRole(GstElement* element) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "stream-properties"))
        return;
    GUnique<GstStructure> properties(
        gst_structure_new("properties", "media.role", G_TYPE_STRING, "music", nullptr));
    g_object_set(element, "stream-properties", properties.get(), nullptr);
}

// autoaudiosink picks its real sink while going to READY and adds it then.
void tagAddedSink(GstBin*, GstBin*, GstElement* element, gpointer) {
    tagStreamRole(element);
}

// A sink from a description is a bin with the real sink inside.
void tagSinkTree(GstElement* sink) {
    tagStreamRole(sink);
    if (!GST_IS_BIN(sink))
        return;
    GUnique<GstIterator> children(gst_bin_iterate_recurse(GST_BIN(sink)));
    gst_iterator_foreach(
        children.get(),
        [](const GValue* child, gpointer) {
            tagStreamRole(GST_ELEMENT(g_value_get_object(child)));
        },
        nullptr);
}

GstRef<GstElement> makeSink(const std::optional<std::string>& description) {
    if (description) {
        glib::GUniqueOut<GError> error;
        auto sink =
            adoptGst(gst_parse_bin_from_description(description->c_str(), TRUE, error.out()));
        if (sink && !error)
            return sink;
        std::fprintf(stderr, "kova: audio sink \"%s\" unusable (%s); using the system's\n",
                     description->c_str(), error ? error->message : "unknown error");
    }
    return adoptGst(gst_element_factory_make("autoaudiosink", nullptr));
}

} // namespace

GstAudioPlayer::GstAudioPlayer(const std::optional<std::string>& sinkDescription) {
    if (!ensureInitialized())
        return;
    playbin_ = adoptGst(gst_element_factory_make("playbin", nullptr));
    if (!playbin_) {
        std::fprintf(stderr, "kova: GStreamer's playbin is missing; audio cannot play\n");
        return;
    }
    g_object_set(playbin_.get(), "flags", playFlagAudio | playFlagSoftVolume, nullptr);
    // scaletempo keeps the pitch when the rate changes.
    if (auto filter = adoptGst(gst_element_factory_make("scaletempo", nullptr)))
        g_object_set(playbin_.get(), "audio-filter", filter.get(), nullptr);
    else
        std::fprintf(stderr, "kova: scaletempo is missing; other speeds change the pitch\n");
    if (auto sink = makeSink(sinkDescription)) {
        tagSinkTree(sink.get());
        g_object_set(playbin_.get(), "audio-sink", sink.get(), nullptr);
    }
    g_signal_connect(playbin_.get(), "deep-element-added", G_CALLBACK(tagAddedSink), nullptr);

    auto bus = adoptGst(gst_element_get_bus(playbin_.get()));
    busWatch_ = gst_bus_add_watch(bus.get(), &GstAudioPlayer::onBusMessage, this);
}

GstAudioPlayer::~GstAudioPlayer() {
    if (!playbin_)
        return;
    gst_element_set_state(playbin_.get(), GST_STATE_NULL);
    if (busWatch_ != 0)
        g_source_remove(busWatch_);
}

gboolean GstAudioPlayer::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    try {
        static_cast<GstAudioPlayer*>(self)->handle(message);
    } catch (...) {
        // Nothing may unwind through GStreamer's dispatch.
    }
    return G_SOURCE_CONTINUE;
}

void GstAudioPlayer::handle(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        if (!item_ || failed_ || ended_)
            return;
        // Like a player that pauses at the end of its item: rate 0, position
        // kept, so that a seek can start it again.
        ended_ = true;
        playing_ = false;
        applyState();
        if (auto handler = endOfItem_)
            handler();
        return;
    }
    case GST_MESSAGE_ERROR: {
        glib::GUniqueOut<GError> error;
        gst_message_parse_error(message, error.out(), nullptr);
        fail(error ? error->message : "unknown error");
        return;
    }
    case GST_MESSAGE_ASYNC_DONE:
        prerolled();
        return;
    default:
        return;
    }
}

void GstAudioPlayer::prerolled() {
    if (!item_ || failed_)
        return;
    prerolled_ = true;
    if (!ended_ && (pendingSeek_ || rate_ != segmentRate_)) {
        const double target = pendingSeek_ ? *pendingSeek_ : currentTime();
        pendingSeek_.reset();
        seekNow(std::isfinite(target) ? target : 0.0);
    }
    pendingSeek_.reset();
}

void GstAudioPlayer::seekNow(double seconds) {
    // Every seek carries the rate: a flushing seek is the one way to change the
    // rate that keeps scaletempo's pitch correction and Ogg playback intact.
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const gint64 target = toNanoseconds(seconds);
    if (!gst_element_seek(playbin_.get(), rate_, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target,
                          GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE))
        return;
    segmentRate_ = rate_;
    seekTarget_ = static_cast<double>(target) / GST_SECOND;
}

void GstAudioPlayer::applyState() {
    if (!playbin_ || !item_ || failed_)
        return;
    gst_element_set_state(playbin_.get(),
                          playing_ && !ended_ ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void GstAudioPlayer::fail(const char* reason) {
    if (failed_ || !item_)
        return;
    failed_ = true;
    std::fprintf(stderr, "kova: cannot play %s: %s\n", item_->c_str(), reason);
    // The item stays current but silent; stopping the pipeline also drops the
    // messages that would repeat the error.
    if (playbin_)
        gst_element_set_state(playbin_.get(), GST_STATE_NULL);
}

void GstAudioPlayer::play() {
    playing_ = true;
    applyState();
}

void GstAudioPlayer::pause() {
    playing_ = false;
    applyState();
}

void GstAudioPlayer::setRate(double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) {
        pause();
        return;
    }
    rate_ = rate;
    playing_ = true;
    if (item_ && prerolled_ && !ended_ && !failed_ && rate_ != segmentRate_) {
        const double position = currentTime();
        // Without a position the change waits for the next preroll.
        if (std::isfinite(position))
            seekNow(position);
    }
    applyState();
}

double GstAudioPlayer::rate() const {
    if (!item_ || !playing_ || ended_ || failed_)
        return 0;
    // Once prerolled, the segment's rate is what plays; a stream that cannot
    // seek keeps the rate it has.
    return prerolled_ ? segmentRate_ : rate_;
}

void GstAudioPlayer::replaceCurrentItem(const std::optional<std::string>& path) {
    if (playbin_)
        gst_element_set_state(playbin_.get(), GST_STATE_NULL);
    item_ = path;
    prerolled_ = false;
    ended_ = false;
    failed_ = false;
    pendingSeek_.reset();
    seekTarget_.reset();
    segmentRate_ = 1.0;
    if (!item_)
        return;
    if (!playbin_) {
        fail("GStreamer is not available");
        return;
    }
    glib::GUniqueOut<GError> error;
    glib::GUnique<gchar> uri(g_filename_to_uri(item_->c_str(), nullptr, error.out()));
    if (!uri) {
        fail(error ? error->message : "not an absolute path");
        return;
    }
    g_object_set(playbin_.get(), "uri", uri.get(), nullptr);
    auto result = gst_element_set_state(playbin_.get(), GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(playbin_.get(), nullptr, nullptr, prerollWait);
    if (result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL) {
        prerolled();
    } else if (result == GST_STATE_CHANGE_FAILURE) {
        // Report the reason now rather than on a later turn of the loop.
        auto bus = adoptGst(gst_element_get_bus(playbin_.get()));
        if (GUnique<GstMessage> message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)})
            handle(message.get());
        fail("the file cannot be opened");
        return;
    }
    applyState();
}

double GstAudioPlayer::currentTime() const {
    if (!playbin_ || !item_ || failed_)
        return unknownTime();
    if (pendingSeek_)
        return *pendingSeek_;
    gint64 position = 0;
    if (gst_element_query_position(playbin_.get(), GST_FORMAT_TIME, &position) && position >= 0)
        return static_cast<double>(position) / GST_SECOND;
    // The pipeline answers no position while a flushing seek settles.
    return seekTarget_ ? *seekTarget_ : unknownTime();
}

double GstAudioPlayer::duration() const {
    if (!playbin_ || !item_ || failed_)
        return unknownTime();
    gint64 duration = 0;
    if (!gst_element_query_duration(playbin_.get(), GST_FORMAT_TIME, &duration) || duration < 0)
        return unknownTime();
    return static_cast<double>(duration) / GST_SECOND;
}

void GstAudioPlayer::seek(double seconds) {
    if (!playbin_ || !item_ || failed_ || std::isnan(seconds))
        return;
    ended_ = false;
    if (!prerolled_) {
        pendingSeek_ = std::max(seconds, 0.0);
        return;
    }
    seekNow(seconds);
    applyState();
}

void GstAudioPlayer::setEndOfItemHandler(std::function<void()> handler) {
    endOfItem_ = std::move(handler);
}

} // namespace kova::gst
