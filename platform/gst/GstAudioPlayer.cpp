#include "platform/gst/GstAudioPlayer.h"

#include "platform/gst/GstInit.h"

#include <gst/audio/streamvolume.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kova::gst {

using platform::PlayFailure;

struct GstAudioPlayer::Shared {
    std::mutex mutex;
    // Guarded by `mutex`: the item to follow the current one, the items
    // handed to playbin that have not started yet (their descriptors stay open
    // until then), and the decoder of the latest of them.
    std::optional<platform::MediaFile> next;
    std::deque<platform::MediaFile> committed;
    GstRef<GstElement> nextDecoder;
    // The rate every decoded segment is given.
    std::atomic<double> rate{1.0};
};

namespace {

// playbin's GstPlayFlags: audio only, with software volume.
constexpr guint playFlagAudio = 1u << 1;
constexpr guint playFlagSoftVolume = 1u << 4;

// The one format everything plays in: scaletempo's own sample format, and the
// rate sound servers run at.
constexpr const char* playingFormat =
    "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";

// Timestamps closer than this to where the previous buffer ended are moved
// onto it, as an audio sink would: the time stretcher stamps its output
// roughly, and the sound must not stop for it.
constexpr GstClockTime alignmentThreshold = 40 * GST_MSECOND;
// A new segment that starts closer than this to where the sound stands
// continues it; the time stretcher holds back about 50 ms.
constexpr GstClockTime continuityThreshold = 250 * GST_MSECOND;

double unknownTime() {
    return std::numeric_limits<double>::quiet_NaN();
}

gint64 toNanoseconds(double seconds) {
    // Far beyond any real item, yet inside gint64 nanoseconds.
    constexpr double maxSeconds = 9.0e9;
    return static_cast<gint64>(std::clamp(seconds, 0.0, maxSeconds) * GST_SECOND);
}

// A checked file is played through its descriptor: the path of the open file
// reopens the very file that was checked, whatever its name points at now.
std::string descriptorUri(int fd) {
    return "file:///proc/self/fd/" + std::to_string(fd);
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

// Why GStreamer could not play an item, from the error it posted.
PlayFailure failureOf(const GError* error, const char* debug) {
    if (!error)
        return PlayFailure::Corrupt;
    if (error->domain == GST_RESOURCE_ERROR) {
        return error->code == GST_RESOURCE_ERROR_NOT_FOUND ? PlayFailure::Missing
                                                           : PlayFailure::Unreadable;
    }
    if (error->domain == GST_CORE_ERROR) {
        return error->code == GST_CORE_ERROR_MISSING_PLUGIN ? PlayFailure::Unsupported
                                                            : PlayFailure::Corrupt;
    }
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY:
            return PlayFailure::Unsupported;
        case GST_STREAM_ERROR_WRONG_TYPE: // text, or something else that is no media
            return PlayFailure::Corrupt;
        case GST_STREAM_ERROR_FAILED:
            // With only the sound taken from a file, the demuxer stops for want
            // of a taker when the file has no sound.
            if (debug && std::strstr(debug, "not-linked"))
                return PlayFailure::NoSound;
            return PlayFailure::Corrupt;
        default:
            return PlayFailure::Corrupt;
        }
    }
    return PlayFailure::Corrupt;
}

// Decoded segments carry the rate the player runs at: the time stretcher reads
// it there, playbin's stream synchroniser counts running time with it, and an
// item that follows without a gap keeps it. A change of rate starts a new
// segment where the sound stands, continuing its running time, so nothing is
// flushed and nothing stops.
struct RateProbe {
    std::shared_ptr<GstAudioPlayer::Shared> shared;
    GstSegment segment{};
    bool haveSegment = false;

    static GstPadProbeReturn run(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<RateProbe*>(data);
        const double rate = self->shared->rate.load();
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
                self->haveSegment = false;
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                gst_event_copy_segment(event, &self->segment);
                self->haveSegment = self->segment.format == GST_FORMAT_TIME;
                if (self->haveSegment && self->segment.rate != rate) {
                    self->segment.rate = rate;
                    GstEvent* changed = gst_event_new_segment(&self->segment);
                    gst_event_set_seqnum(changed, gst_event_get_seqnum(event));
                    gst_event_unref(event);
                    GST_PAD_PROBE_INFO_DATA(info) = changed;
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!self->haveSegment || self->segment.rate == rate || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const guint64 running = gst_segment_to_running_time(&self->segment, GST_FORMAT_TIME, pts);
        const guint64 streamTime = gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, pts);
        if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(streamTime))
            return GST_PAD_PROBE_OK;
        GstSegment next = self->segment;
        next.rate = rate;
        next.base = running;
        next.start = pts;
        next.time = streamTime;
        next.position = pts;
        next.offset = 0;
        self->segment = next;
        // Re-entrant: the event passes this probe again and is kept as it is.
        gst_pad_push_event(pad, gst_event_new_segment(&next));
        return GST_PAD_PROBE_OK;
    }
};

// After the time stretcher: every buffer starts where the previous one ended,
// in running time, also across a new segment (the next item, a new rate), the
// way a sound card hears it. The stretcher holds back part of its input and
// stamps its output loosely; without this the sink would hear each item begin
// a few tens of milliseconds late, as silence.
struct ContinuityProbe {
    GstSegment segment{};
    bool haveSegment = false;
    GstClockTime nextRunning = GST_CLOCK_TIME_NONE;

    static GstPadProbeReturn run(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<ContinuityProbe*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
                self->haveSegment = false;
                self->nextRunning = GST_CLOCK_TIME_NONE;
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                gst_event_copy_segment(event, &self->segment);
                self->haveSegment = self->segment.format == GST_FORMAT_TIME;
                if (self->haveSegment && GST_CLOCK_TIME_IS_VALID(self->nextRunning)) {
                    const guint64 startRunning = gst_segment_to_running_time(
                        &self->segment, GST_FORMAT_TIME, self->segment.start);
                    const gint64 lag =
                        static_cast<gint64>(startRunning) - static_cast<gint64>(self->nextRunning);
                    const gint64 base = static_cast<gint64>(self->segment.base) - lag;
                    if (GST_CLOCK_TIME_IS_VALID(startRunning) && lag != 0 &&
                        std::llabs(lag) < static_cast<gint64>(continuityThreshold) && base >= 0) {
                        self->segment.base = static_cast<guint64>(base);
                        GstEvent* changed = gst_event_new_segment(&self->segment);
                        gst_event_set_seqnum(changed, gst_event_get_seqnum(event));
                        gst_event_unref(event);
                        GST_PAD_PROBE_INFO_DATA(info) = changed;
                    }
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!self->haveSegment || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (GST_CLOCK_TIME_IS_VALID(self->nextRunning)) {
            const guint64 expected = gst_segment_position_from_running_time(
                &self->segment, GST_FORMAT_TIME, self->nextRunning);
            if (GST_CLOCK_TIME_IS_VALID(expected) && expected != pts &&
                static_cast<guint64>(std::llabs(static_cast<gint64>(expected) -
                                                static_cast<gint64>(pts))) < alignmentThreshold) {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_PTS(buffer) = expected;
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                pts = expected;
            }
        }
        const guint64 running = gst_segment_to_running_time(&self->segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(running) && GST_BUFFER_DURATION_IS_VALID(buffer))
            self->nextRunning = running + GST_BUFFER_DURATION(buffer);
        else
            self->nextRunning = GST_CLOCK_TIME_NONE;
        return GST_PAD_PROBE_OK;
    }
};

template <typename T> void deleteProbe(gpointer data) {
    delete static_cast<T*>(data);
}

using SharedHandle = std::shared_ptr<GstAudioPlayer::Shared>;

void freeSharedHandle(gpointer data, GClosure*) {
    delete static_cast<SharedHandle*>(data);
}

void decodedPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* probe = new RateProbe{*static_cast<SharedHandle*>(data)};
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_BUFFER),
                      &RateProbe::run, probe, &deleteProbe<RateProbe>);
}

// Every item's decoder gets the rate probe on its output; the decoder of an
// item handed over to follow the current one is remembered, so that its
// errors are told apart from the current item's.
void elementSetUp(GstElement*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "uridecodebin") != 0)
        return;
    const auto& shared = *static_cast<SharedHandle*>(data);
    g_signal_connect_data(element, "pad-added", G_CALLBACK(decodedPadAdded),
                          new SharedHandle(shared), &freeSharedHandle, GConnectFlags(0));
    std::lock_guard lock(shared->mutex);
    if (!shared->committed.empty())
        shared->nextDecoder = GstRef<GstElement>::share(element);
}

// On a streaming thread, when the current item has been read to its end: the
// next item, if any, is handed over now so that it follows without a gap.
void aboutToFinish(GstElement* playbin, gpointer data) {
    const auto& shared = *static_cast<SharedHandle*>(data);
    std::string uri;
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->next)
            return;
        try {
            shared->committed.push_back(std::move(*shared->next));
        } catch (...) {
            return;
        }
        shared->next.reset();
        uri = descriptorUri(shared->committed.back().fd.get());
    }
    g_object_set(playbin, "uri", uri.c_str(), nullptr);
}

} // namespace

GstAudioPlayer::GstAudioPlayer(const std::optional<std::string>& sinkDescription)
    : shared_(std::make_shared<Shared>()) {
    if (!ensureInitialized())
        return;
    playbin_ = adoptGst(gst_element_factory_make("playbin", nullptr));
    if (!playbin_) {
        std::fprintf(stderr, "kova: GStreamer's playbin is missing; audio cannot play\n");
        return;
    }
    g_object_set(playbin_.get(), "flags", playFlagAudio | playFlagSoftVolume, nullptr);
    // Videos play their sound only. Left to itself playbin would still look
    // for a video output, and without a display it may find one that crashes.
    if (auto discard = adoptGst(gst_element_factory_make("fakesink", "kova-no-video")))
        g_object_set(playbin_.get(), "video-sink", discard.get(), nullptr);

    // Everything is converted to one format before the time stretcher.
    auto convert = adoptGst(gst_element_factory_make("audioconvert", nullptr));
    auto resample = adoptGst(gst_element_factory_make("audioresample", nullptr));
    format_ = adoptGst(gst_element_factory_make("capsfilter", nullptr));
    if (convert && resample && format_) {
        filter_ = adoptGst(gst_bin_new("kova-audio-filter"));
        GUnique<GstCaps> caps(gst_caps_from_string(playingFormat));
        g_object_set(format_.get(), "caps", caps.get(), nullptr);
        gst_bin_add_many(GST_BIN(filter_.get()), convert.get(), resample.get(), format_.get(),
                         nullptr);
        gst_element_link_many(convert.get(), resample.get(), format_.get(), nullptr);
        auto sink = adoptGst(gst_element_get_static_pad(convert.get(), "sink"));
        gst_element_add_pad(filter_.get(), gst_ghost_pad_new("sink", sink.get()));
        gst_element_add_pad(filter_.get(), gst_ghost_pad_new_no_target("src", GST_PAD_SRC));
        renewStretcher();
        g_object_set(playbin_.get(), "audio-filter", filter_.get(), nullptr);
    } else {
        std::fprintf(stderr, "kova: GStreamer's audio converters are missing\n");
        format_.reset();
    }
    sink_ = makeSink(sinkDescription);
    if (sink_) {
        tagSinkTree(sink_.get());
        g_object_set(playbin_.get(), "audio-sink", sink_.get(), nullptr);
    }
    g_signal_connect(playbin_.get(), "deep-element-added", G_CALLBACK(tagAddedSink), nullptr);
    g_signal_connect_data(playbin_.get(), "element-setup", G_CALLBACK(elementSetUp),
                          new SharedHandle(shared_), &freeSharedHandle, GConnectFlags(0));
    g_signal_connect_data(playbin_.get(), "about-to-finish", G_CALLBACK(aboutToFinish),
                          new SharedHandle(shared_), &freeSharedHandle, GConnectFlags(0));

    auto bus = adoptGst(gst_element_get_bus(playbin_.get()));
    busWatch_ = gst_bus_add_watch(bus.get(), &GstAudioPlayer::onBusMessage, this);
}

GstAudioPlayer::~GstAudioPlayer() {
    endWatch_.reset();
    if (!playbin_)
        return;
    gst_element_set_state(playbin_.get(), GST_STATE_NULL);
    if (busWatch_ != 0)
        g_source_remove(busWatch_);
}

// A new scaletempo for every item: the element keeps part of what it was fed
// across a stop, in buffers it frees, and resizes them when the next item has
// another format; handed a new item at another rate it then copies beyond
// them. Only called while the pipeline is stopped.
void GstAudioPlayer::renewStretcher() {
    GstBin* bin = GST_BIN(filter_.get());
    auto ghost = adoptGst(gst_element_get_static_pad(filter_.get(), "src"));
    gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), nullptr);
    if (stretcher_) {
        gst_element_unlink(format_.get(), stretcher_.get());
        gst_element_set_state(stretcher_.get(), GST_STATE_NULL);
        gst_bin_remove(bin, stretcher_.get());
        stretcher_.reset();
    }
    stretcher_ = adoptGst(gst_element_factory_make("scaletempo", nullptr));
    if (!stretcher_) {
        static bool told = false;
        if (!std::exchange(told, true))
            std::fprintf(stderr, "kova: scaletempo is missing; other speeds change the pitch\n");
        auto source = adoptGst(gst_element_get_static_pad(format_.get(), "src"));
        gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), source.get());
        return;
    }
    gst_bin_add(bin, stretcher_.get());
    gst_element_link(format_.get(), stretcher_.get());
    auto source = adoptGst(gst_element_get_static_pad(stretcher_.get(), "src"));
    gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), source.get());
    gst_pad_add_probe(source.get(),
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_BUFFER),
                      &ContinuityProbe::run, new ContinuityProbe, &deleteProbe<ContinuityProbe>);
}

void GstAudioPlayer::setEvents(Events events) {
    events_ = std::move(events);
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
        if (state_ != ItemState::Ready || nextFailure_)
            return;
        // Like a player that pauses at the end of its item: rate 0, position
        // kept, so that a seek can start it again.
        state_ = ItemState::Ended;
        applyState();
        events_.ended();
        return;
    }
    case GST_MESSAGE_ERROR:
        errorReported(message);
        return;
    case GST_MESSAGE_ELEMENT:
        noteMissingPlugin(message);
        return;
    case GST_MESSAGE_ASYNC_DONE:
        if (state_ == ItemState::Opening)
            opened();
        return;
    case GST_MESSAGE_STREAM_START:
        streamStarted();
        return;
    case GST_MESSAGE_DURATION_CHANGED: {
        if (state_ != ItemState::Ready && state_ != ItemState::Ended)
            return;
        const double length = duration();
        if (std::isfinite(length) && length != reportedDuration_) {
            reportedDuration_ = length;
            events_.durationChanged();
        }
        return;
    }
    default:
        return;
    }
}

void GstAudioPlayer::opened() {
    gint audioStreams = 0;
    g_object_get(playbin_.get(), "n-audio", &audioStreams, nullptr);
    if (audioStreams == 0) {
        fail(PlayFailure::NoSound, "it has no sound");
        return;
    }
    state_ = ItemState::Ready;
    reportedDuration_ = duration();
    if (seekTarget_)
        seekNow(*seekTarget_);
    applyState();
    events_.ready();
}

// The first stream start is the current item's own; each later one is an item
// handed over to follow it, now sounding.
void GstAudioPlayer::streamStarted() {
    if (state_ != ItemState::Ready && state_ != ItemState::Opening)
        return;
    std::optional<platform::MediaFile> started;
    {
        std::lock_guard lock(shared_->mutex);
        if (!firstStreamSeen_) {
            firstStreamSeen_ = true;
            return;
        }
        if (shared_->committed.empty())
            return;
        started = std::move(shared_->committed.front());
        shared_->committed.pop_front();
        if (shared_->committed.empty())
            shared_->nextDecoder.reset();
    }
    current_ = std::move(started);
    seekTarget_.reset();
    reportedDuration_ = duration();
    events_.advanced(current_->key);
}

// playbin names what it found no decoder for before it gives up: a file whose
// content is not media at all (text behind a media name) is damaged, not of
// an unsupported kind.
void GstAudioPlayer::noteMissingPlugin(GstMessage* message) {
    const GstStructure* details = gst_message_get_structure(message);
    if (!details || !gst_structure_has_name(details, "missing-plugin"))
        return;
    GstCaps* caps = nullptr;
    if (!gst_structure_get(details, "detail", GST_TYPE_CAPS, &caps, nullptr) || !caps)
        return;
    GUnique<GstCaps> owned(caps);
    const GstStructure* type =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const std::string_view name = type ? gst_structure_get_name(type) : "";
    if (!name.starts_with("audio/") && !name.starts_with("video/"))
        notMedia_ = true;
}

void GstAudioPlayer::errorReported(GstMessage* message) {
    glib::GUniqueOut<GError> error;
    glib::GUniqueOut<gchar> debug;
    gst_message_parse_error(message, error.out(), debug.out());
    PlayFailure reason = failureOf(error.get(), debug.get());
    if (reason == PlayFailure::Unsupported && std::exchange(notMedia_, false))
        reason = PlayFailure::Corrupt;
    bool fromNext = false;
    {
        std::lock_guard lock(shared_->mutex);
        fromNext = !shared_->committed.empty() && shared_->nextDecoder &&
                   gst_object_has_as_ancestor(GST_MESSAGE_SRC(message),
                                              GST_OBJECT(shared_->nextDecoder.get()));
    }
    if (fromNext && state_ == ItemState::Ready) {
        // The current item still sounds: it plays out first.
        if (!nextFailure_) {
            nextFailure_ = reason;
            nextFailureDetail_ = error ? error->message : "unknown error";
            watchForTheEnd();
        }
        return;
    }
    fail(reason, error ? error->message : "unknown error");
}

// playbin waits for ever on a next item that failed to open; the current one
// has ended when its position stops moving while it should play.
void GstAudioPlayer::watchForTheEnd() {
    lastPosition_ = -1;
    stalledChecks_ = 0;
    endWatch_.reset(g_timeout_source_new(100));
    g_source_set_callback(
        endWatch_.get(),
        [](gpointer self) -> gboolean {
            return static_cast<GstAudioPlayer*>(self)->checkEnd() ? G_SOURCE_CONTINUE
                                                                  : G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(endWatch_.get(), nullptr);
}

bool GstAudioPlayer::checkEnd() {
    if (!nextFailure_ || state_ != ItemState::Ready)
        return false;
    gint64 position = -1;
    gst_element_query_position(playbin_.get(), GST_FORMAT_TIME, &position);
    if (!playRequested_ || position != lastPosition_) {
        lastPosition_ = position;
        stalledChecks_ = 0;
        return true;
    }
    if (++stalledChecks_ < 3)
        return true;
    const PlayFailure reason = *nextFailure_;
    nextFailure_.reset();
    // The source is removed by returning false; the holder only lets go.
    g_source_unref(endWatch_.release());
    std::optional<platform::MediaFile> started;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->committed.empty()) {
            started = std::move(shared_->committed.front());
            shared_->committed.pop_front();
        }
    }
    if (started) {
        current_ = std::move(started);
        const auto key = current_->key;
        events_.advanced(key);
    }
    fail(reason, nextFailureDetail_.c_str());
    return false;
}

void GstAudioPlayer::seekNow(double seconds) {
    // The rate travels in the decoded segments, so every seek asks for 1.
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const gint64 target = toNanoseconds(seconds);
    seekTarget_ = static_cast<double>(target) / GST_SECOND;
    gst_element_seek(playbin_.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target,
                     GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
}

void GstAudioPlayer::applyState() {
    if (!playbin_)
        return;
    switch (state_) {
    case ItemState::Opening:
    case ItemState::Ready:
        gst_element_set_state(playbin_.get(),
                              playRequested_ ? GST_STATE_PLAYING : GST_STATE_PAUSED);
        return;
    case ItemState::Ended:
        gst_element_set_state(playbin_.get(), GST_STATE_PAUSED);
        return;
    case ItemState::None:
    case ItemState::Failed:
        return;
    }
}

void GstAudioPlayer::fail(PlayFailure reason, const char* detail) {
    if (state_ == ItemState::Failed || !current_)
        return;
    state_ = ItemState::Failed;
    std::fprintf(stderr, "kova: cannot play %s: %s\n", current_->path.c_str(), detail);
    std::fflush(stderr);
    nextFailure_.reset();
    endWatch_.reset();
    // The item stays current but silent; stopping the pipeline also drops the
    // messages that would repeat the error.
    if (playbin_)
        gst_element_set_state(playbin_.get(), GST_STATE_NULL);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->next.reset();
        shared_->committed.clear();
        shared_->nextDecoder.reset();
    }
    events_.failed(reason);
}

void GstAudioPlayer::play() {
    playRequested_ = true;
    applyState();
}

void GstAudioPlayer::pause() {
    playRequested_ = false;
    applyState();
}

void GstAudioPlayer::setRate(double rate) {
    if (!(rate > 0) || !std::isfinite(rate)) {
        pause();
        return;
    }
    rate_ = rate;
    shared_->rate.store(rate);
    playRequested_ = true;
    applyState();
}

double GstAudioPlayer::rate() const {
    if ((state_ != ItemState::Opening && state_ != ItemState::Ready) || !playRequested_)
        return 0;
    return rate_;
}

void GstAudioPlayer::replaceCurrentItem(std::optional<platform::MediaFile> item) {
    if (playbin_)
        gst_element_set_state(playbin_.get(), GST_STATE_NULL);
    {
        // The streaming threads have stopped.
        std::lock_guard lock(shared_->mutex);
        shared_->next.reset();
        shared_->committed.clear();
        shared_->nextDecoder.reset();
    }
    if (filter_)
        renewStretcher();
    current_ = std::move(item);
    state_ = current_ ? ItemState::Opening : ItemState::None;
    seekTarget_.reset();
    nextFailure_.reset();
    endWatch_.reset();
    reportedDuration_ = 0;
    firstStreamSeen_ = false;
    notMedia_ = false;
    if (!current_)
        return;
    if (!playbin_) {
        fail(PlayFailure::Unsupported, "GStreamer is not available");
        return;
    }
    const std::string uri = descriptorUri(current_->fd.get());
    g_object_set(playbin_.get(), "uri", uri.c_str(), nullptr);
    // Opening goes on in GStreamer's threads; the bus tells when it is done.
    if (gst_element_set_state(playbin_.get(),
                              playRequested_ ? GST_STATE_PLAYING : GST_STATE_PAUSED) ==
        GST_STATE_CHANGE_FAILURE) {
        auto bus = adoptGst(gst_element_get_bus(playbin_.get()));
        if (GUnique<GstMessage> message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
            errorReported(message.get());
            return;
        }
        fail(PlayFailure::Unreadable, "the file cannot be opened");
    }
}

void GstAudioPlayer::setNextItem(std::optional<platform::MediaFile> item) {
    std::lock_guard lock(shared_->mutex);
    shared_->next = std::move(item);
}

double GstAudioPlayer::currentTime() const {
    if (!playbin_ || !current_ || state_ == ItemState::Failed)
        return unknownTime();
    if (state_ == ItemState::Opening)
        return seekTarget_ ? *seekTarget_ : unknownTime();
    gint64 position = 0;
    double seconds = unknownTime();
    if (gst_element_query_position(playbin_.get(), GST_FORMAT_TIME, &position) && position >= 0)
        seconds = static_cast<double>(position) / GST_SECOND;
    else if (seekTarget_) // the pipeline answers no position while a flushing seek settles
        seconds = *seekTarget_;
    // A seek beyond the end, or a duration only estimated, never puts the
    // position outside the item.
    const double length = duration();
    return std::isfinite(length) && seconds > length ? length : seconds;
}

double GstAudioPlayer::duration() const {
    if (!playbin_ || !current_ || state_ == ItemState::Failed || state_ == ItemState::Opening)
        return unknownTime();
    gint64 duration = 0;
    if (!gst_element_query_duration(playbin_.get(), GST_FORMAT_TIME, &duration) || duration < 0)
        return unknownTime();
    return static_cast<double>(duration) / GST_SECOND;
}

void GstAudioPlayer::seek(double seconds) {
    if (!playbin_ || std::isnan(seconds))
        return;
    switch (state_) {
    case ItemState::Opening:
        seekTarget_ = std::max(seconds, 0.0);
        return;
    case ItemState::Ended:
        state_ = ItemState::Ready;
        [[fallthrough]];
    case ItemState::Ready:
        seekNow(seconds);
        applyState();
        return;
    case ItemState::None:
    case ItemState::Failed:
        return;
    }
}

void GstAudioPlayer::setVolume(double volume) {
    if (!playbin_ || std::isnan(volume))
        return;
    gst_stream_volume_set_volume(GST_STREAM_VOLUME(playbin_.get()), GST_STREAM_VOLUME_FORMAT_CUBIC,
                                 std::clamp(volume, 0.0, 1.0));
}

} // namespace kova::gst
