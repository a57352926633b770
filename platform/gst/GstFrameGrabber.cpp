/*
 * Takes one picture out of a video as a JPEG, on background workers that each run a short-lived
 * GStreamer pipeline. `grab` queues a job, a worker turns it into a `grabFrame` call, and the
 * result goes back through the main queue. While a pipeline runs, its streaming threads decide how
 * the frame is to be found, store it in a `Session` and post application messages; the worker
 * waits on the bus and answers them with seeks, state changes and the encoding. The pipeline must
 * be stopped before its `Session` goes, since the callbacks hold plain pointers to it.
 */
#include "platform/gst/GstFrameGrabber.h"

#include "platform/glib/GRef.h"
#include "platform/gst/GstFrameGrabberSource.h"
#include "platform/gst/GstInit.h"
#include "platform/gst/GstRef.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kova::gst {
namespace {

// The pad comes with a reference of its own, which the returned holder gives back; the holder is
// empty if the element has no pad of that name.
GstRef<GstPad> staticPad(GstElement* element, const char* name) {
    return adoptGst(gst_element_get_static_pad(element, name));
}

// How the frame is found: after an accurate seek; as the last frame of a video
// shorter than the wanted time; or, when the video cannot seek, the first
// frame that comes.
enum class Mode { Seek, LastFrame, AnyFrame };

// Names of the application messages that streaming threads post and the loop in `grab` tells apart
// by string comparison.
constexpr const char* videoReady = "kova-video-ready";
constexpr const char* noVideo = "kova-no-video";
constexpr const char* frameReady = "kova-frame";
constexpr const char* endReached = "kova-end";

// What the streaming threads and the worker share while one frame is taken.
struct Session {
    // Borrowed: the pipeline owns the elements and `PipelineGuard` owns the pipeline. These fields
    // and the two below are set before the pipeline starts and then only read, so they need no
    // lock.
    GstElement* pipeline = nullptr;
    GstElement* convert = nullptr;
    GstElement* capsfilter = nullptr;
    int maxSide = 0;
    GstClockTime target = 0;

    // Chosen in `onPadAdded` on a streaming thread and changed later by the worker, when the video
    // cannot seek or ends too early.
    std::atomic<Mode> mode{Mode::Seek};
    std::atomic<bool> videoLinked{false};
    // Until the seek's flush has passed, what lies before the seek is neither
    // decoded nor converted.
    std::atomic<bool> dropDecoderInput{false};
    std::atomic<bool> dropDecodedFrames{false};
    // Set once the seek's flush has come out of the decoder. It tells frames and stream ends that
    // belong to the seek from older ones.
    std::atomic<bool> flushed{false};
    // Makes sure that the ready message goes out once, however many frames follow.
    std::atomic<bool> frameSent{false};

    // Guards the two members below; the other shared flags are atomics.
    std::mutex mutex;
    GUnique<GstSample> sample;
    std::vector<GstRef<GstElement>> demuxers;

    // Hands an event from a streaming thread to the worker through the bus. The flag travels
    // inside the message, so the worker sees its value at the time of posting, not at the time of
    // reading.
    void post(const char* name, bool flag = false) {
        GstStructure* s = gst_structure_new(name, "flushed", G_TYPE_BOOLEAN, flag, nullptr);
        gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), s));
    }
    // Moves the frame out and leaves none behind; the result is null when no frame was kept.
    GUnique<GstSample> takeSample() {
        std::lock_guard lock(mutex);
        return std::move(sample);
    }

    // decodebin drops the error of a demuxer that fails while it is still being
    // plugged in (qtdemux on a file without its index); such a demuxer shows as
    // one whose task has stopped before it made any stream.
    bool demuxerGaveUp() {
        // Asked after each wait of the loop in `grab`, because this failure brings no message. A
        // demuxer that is fed by its upstream has no task on its sink pad, so its state is never
        // paused and it does not count as failed.
        std::lock_guard lock(mutex);
        for (const auto& demuxer : demuxers) {
            // Streaming threads add pads at any moment; the object lock keeps the count consistent
            // while it is read.
            GST_OBJECT_LOCK(demuxer.get());
            const bool noStreams = demuxer->numsrcpads == 0;
            GST_OBJECT_UNLOCK(demuxer.get());
            const auto input = staticPad(demuxer.get(), "sink");
            const bool paused = input && gst_pad_get_task_state(input.get()) == GST_TASK_PAUSED;
            if (noStreams && paused)
                return true;
        }
        return false;
    }
};

// Looks at the first structure of the caps only. Null or empty caps match nothing.
bool hasPrefix(const GstCaps* caps, const char* prefix) {
    if (!caps || gst_caps_get_size(caps) == 0)
        return false;
    return g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
}

// Streams that are never shown are not decoded; the container itself always is.
gboolean onAutoplugContinue(GstElement*, GstPad* pad, GstCaps* caps, gpointer) {
    // What typefind found is the file's own type, which may itself start with "audio/" for some
    // containers, so its pads pass before the list below is tried.
    glib::GUnique<gchar> parentName(nullptr);
    if (const auto parent = adoptGst(gst_pad_get_parent(pad)))
        parentName.reset(gst_object_get_name(parent.get()));
    if (parentName && g_str_has_prefix(parentName.get(), "typefind"))
        return TRUE;
    // FALSE makes the decoding bin expose the pad as it is: the stream then reaches `onPadAdded`
    // still encoded and ends in a fakesink.
    for (const char* skipped : {"audio/", "text/", "subpicture/", "closedcaption/"}) {
        if (hasPrefix(caps, skipped))
            return FALSE;
    }
    return TRUE;
}

// Events pass even while buffers are dropped, so caps, segments and the flush itself still get
// through. The end of the flush opens the gate before the first buffer of the new position
// arrives. With a session given, it also records that the flush got this far.
GstPadProbeReturn dropUntilFlushed(GstPadProbeInfo* info, std::atomic<bool>& dropping,
                                   Session* session) {
    if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
            dropping = false;
            if (session)
                session->flushed = true;
        }
        return GST_PAD_PROBE_OK;
    }
    return dropping ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Flush events must be asked for by name; the downstream event type does not include them, and
// without them the gate would never open.
constexpr auto dropProbeMask = static_cast<GstPadProbeType>(
    GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
    GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);

// No session is passed on: a flush that has only reached the decoder's input does not yet prove
// that old frames have left its output.
GstPadProbeReturn onDecoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* session = static_cast<Session*>(data);
    return dropUntilFlushed(info, session->dropDecoderInput, nullptr);
}

GstPadProbeReturn onDecodedFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* session = static_cast<Session*>(data);
    return dropUntilFlushed(info, session->dropDecodedFrames, session);
}

// Called for elements at any depth, which is how the ones plugged inside the decoding bin are
// found. Demuxers are kept with a reference for `demuxerGaveUp`; video decoders get the gate on
// their input. The choice goes by the factory's class text, such as "Codec/Decoder/Video".
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && std::strstr(klass, "Demux")) {
        auto* session = static_cast<Session*>(data);
        std::lock_guard lock(session->mutex);
        session->demuxers.push_back(GstRef<GstElement>::share(element));
        return;
    }
    if (!klass || !std::strstr(klass, "Decoder") || !std::strstr(klass, "Video"))
        return;
    if (const auto sink = staticPad(element, "sink"))
        gst_pad_add_probe(sink.get(), dropProbeMask, onDecoderInput, data, nullptr);
}

// Swallows a stream nobody shows. Without `sync` it does not wait for the clock, and without
// `async` the pipeline's preroll does not wait for it. It joins a pipeline already under way, so
// its state has to be raised before data can flow into it.
void linkToFakeSink(Session* session, GstPad* pad) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(session->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    if (const auto sinkPad = staticPad(sink, "sink"))
        gst_pad_link(pad, sinkPad.get());
}

// Runs on a streaming thread for each stream that comes out. The first raw video gets the
// converter chain and decides the mode, and everything else goes to a fakesink.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* session = static_cast<Session*>(data);
    // Caps may not be fixed yet on a new pad; then what the pad could produce is asked instead.
    GUnique<GstCaps> caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    // The order of the two tests matters: the exchange is reached for raw video only, so an audio
    // stream that comes first cannot take the place of the video.
    if (!hasPrefix(caps.get(), "video/x-raw") || session->videoLinked.exchange(true)) {
        // Streams that are not shown still need a sink, or they hold the demuxer back.
        linkToFakeSink(session, pad);
        return;
    }
    // For a video of 8 s and a wanted time of 10 s, 8 s <= 10 s selects the last frame and no seek
    // is tried. An equal time counts too, as no frame starts at the very end. An unknown duration
    // goes the way of the seek, and the end of the stream is then handled in `grab`.
    gint64 duration = -1;
    if (gst_pad_query_duration(pad, GST_FORMAT_TIME, &duration) && duration > 0 &&
        static_cast<GstClockTime>(duration) <= session->target) {
        session->mode = Mode::LastFrame;
    } else {
        // The seek follows at once from the worker; meanwhile nothing before
        // it is decoded or converted.
        session->mode = Mode::Seek;
        session->dropDecoderInput = true;
        session->dropDecodedFrames = true;
    }
    // The probe is in place before the link, so that no frame slips past the gate.
    gst_pad_add_probe(pad, dropProbeMask, onDecodedFrame, session, nullptr);
    if (const auto sinkPad = staticPad(session->convert, "sink"))
        gst_pad_link(pad, sinkPad.get());
    // Posted last: when the worker reads it, the mode is set and the path from decoder to sink is
    // linked, which its seek needs.
    session->post(videoReady);
}

// Ends the grab at once for a file without video, instead of leaving the worker to wait for its
// deadline.
void onNoMorePads(GstElement*, gpointer data) {
    auto* session = static_cast<Session*>(data);
    if (!session->videoLinked)
        session->post(noVideo);
}

// The frame fits into maxSide x maxSide with square pixels, never larger than
// it is shown; the size is only known once the turned frame's caps arrive.
GstPadProbeReturn onScalerCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Sits on the scaler's input, behind the flip, and sets the output size before the scaler
    // itself sees the caps. For 1440x1080 with 4:3 pixels and maxSide 320, the shown width is
    // 1920, the scale 320/1920, and the result 320x180. For 200x100 the scale is capped at 1 and
    // the size stays.
    auto* session = static_cast<Session*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    // The caps belong to the event and must not be released here.
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps) || video.width <= 0 || video.height <= 0)
        return GST_PAD_PROBE_OK;
    const int parN = video.par_n > 0 ? video.par_n : 1;
    const int parD = video.par_d > 0 ? video.par_d : 1;
    const double shownWidth = static_cast<double>(video.width) * parN / parD;
    const double shownHeight = video.height;
    const double scale = std::min(1.0, session->maxSide / std::max(shownWidth, shownHeight));
    // A very flat picture would round to nothing: 4000x2 at maxSide 320 gives a height of 0.16,
    // which is raised to 1.
    const int width = std::max(1, static_cast<int>(std::lround(shownWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(shownHeight * scale)));
    const GUnique<GstCaps> wanted(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT, width, "height",
        G_TYPE_INT, height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(session->capsfilter, "caps", wanted.get(), nullptr);
    return GST_PAD_PROBE_OK;
}

// Both sink callbacks end here. A sought frame is reported as soon as it is stored; in `LastFrame`
// mode each frame replaces the one before in silence, and the end of the stream tells the worker
// that the kept one is the last.
void keepSample(Session* session, GUnique<GstSample> sample) {
    if (!sample)
        return;
    // Read once, so that both decisions below rest on the same mode even if the worker changes it
    // meanwhile.
    const Mode mode = session->mode;
    if (mode == Mode::Seek && !session->flushed)
        return;
    {
        // Stored before the message is posted, so the worker finds the frame when it reads the
        // message.
        std::lock_guard lock(session->mutex);
        session->sample = std::move(sample);
    }
    if (mode != Mode::LastFrame && !session->frameSent.exchange(true))
        session->post(frameReady);
}

// A paused pipeline delivers its one frame as preroll, which serves the seek; the frames of a
// playing one come through `onSample`.
GstFlowReturn onPreroll(GstAppSink* sink, gpointer data) {
    keepSample(static_cast<Session*>(data), GUnique<GstSample>(gst_app_sink_pull_preroll(sink)));
    return GST_FLOW_OK;
}

GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    keepSample(static_cast<Session*>(data), GUnique<GstSample>(gst_app_sink_pull_sample(sink)));
    return GST_FLOW_OK;
}

// The end of the stream as it reaches the sink: a paused sink keeps it to itself.
GstPadProbeReturn onSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* session = static_cast<Session*>(data);
    // The flag tells the worker whether this end came before or after the seek's flush.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        session->post(endReached, session->flushed);
    return GST_PAD_PROBE_OK;
}

// Keeps the buffer mapped for reading as long as the object lives and unmaps it on every way out.
// Test it before using `frame()`.
class MappedFrame {
  public:
    MappedFrame(GstVideoInfo* info, GstBuffer* buffer)
        : mapped_(gst_video_frame_map(&frame_, info, buffer, GST_MAP_READ)) {}
    ~MappedFrame() {
        if (mapped_)
            gst_video_frame_unmap(&frame_);
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
    explicit operator bool() const { return mapped_; }
    const GstVideoFrame& frame() const { return frame_; }

  private:
    // Must stay declared before `mapped_`: members are initialised in this order, and clearing the
    // frame after the mapping would wipe what the mapping filled in.
    GstVideoFrame frame_{};
    bool mapped_;
};

// Takes packed RGB only and gives nothing for any other format, for a sample without caps or
// buffer, or when the encoder fails.
std::optional<std::string> encodeJpeg(GstSample* sample, int quality) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGB)
        return std::nullopt;
    MappedFrame mapped(&info, buffer);
    if (!mapped)
        return std::nullopt;
    std::unique_ptr<void, decltype(&tjDestroy)> compressor(tjInitCompress(), &tjDestroy);
    if (!compressor)
        return std::nullopt;
    // A null buffer lets the encoder allocate one of the right size, which has to be freed with
    // `tjFree`.
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    // The stride is passed because rows may be padded: 101 pixels take 303 bytes, but GStreamer's
    // default layout gives the row 304.
    const int failed = tjCompress2(
        compressor.get(),
        static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped.frame(), 0)),
        GST_VIDEO_FRAME_WIDTH(&mapped.frame()), GST_VIDEO_FRAME_PLANE_STRIDE(&mapped.frame(), 0),
        GST_VIDEO_FRAME_HEIGHT(&mapped.frame()), TJPF_RGB, &raw, &size, TJSAMP_420,
        std::clamp(quality, 1, 100), 0);
    // Takes ownership before the result is checked, so that the buffer is freed on failure too.
    std::unique_ptr<unsigned char, decltype(&tjFree)> jpeg(raw, &tjFree);
    if (failed != 0 || !jpeg || size == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(jpeg.get()), size);
}

// The pipeline takes ownership and the caller gets a borrowed pointer, null if the element is not
// installed.
GstElement* addElement(GstElement* pipeline, const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element)
        gst_bin_add(GST_BIN(pipeline), element);
    return element;
}

// Stops the pipeline before the session its callbacks point to goes.
struct PipelineGuard {
    // Going to the NULL state waits for the streaming threads to finish, so no callback runs after
    // it.
    GstRef<GstElement> pipeline;
    ~PipelineGuard() {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
};

// Where the bytes come from: an open descriptor, or a file URI.
struct Input {
    // The URI decides: the descriptor is used only when the URI is null.
    int fd = -1;
    const char* uri = nullptr;
};

// Builds the pipeline, pauses it, then answers its messages until there is a frame, a failure, a
// cancellation or the deadline. All but the first give an empty result. `cancelled` may be null.
std::optional<std::string> grab(const Input& input, double seconds, int maxSide, int quality,
                                double timeoutSeconds, const std::atomic<bool>* cancelled) {
    if (!ensureInitialized() || maxSide < 1)
        return std::nullopt;

    // Declared before the guard, so it is destroyed after it, when the pipeline has already
    // stopped.
    Session session;
    session.maxSide = maxSide;
    // Negative times count as 0; 1.5 s becomes 1500000000 ns.
    session.target = static_cast<GstClockTime>(std::max(0.0, seconds) * GST_SECOND);

    PipelineGuard guard{adoptGst(gst_pipeline_new(nullptr))};
    GstElement* pipeline = guard.pipeline.get();
    session.pipeline = pipeline;
    GstElement* decode = addElement(pipeline, input.uri ? "uridecodebin" : "decodebin");
    session.convert = addElement(pipeline, "videoconvert");
    GstElement* flip = addElement(pipeline, "videoflip");
    GstElement* scale = addElement(pipeline, "videoscale");
    // The first converter only steps in for formats the flip and the scaler
    // cannot take; RGB is made after scaling, from a small picture.
    GstElement* toRgb = addElement(pipeline, "videoconvert");
    session.capsfilter = addElement(pipeline, "capsfilter");
    GstElement* sink = addElement(pipeline, "appsink");
    // One test for all: those that were made already belong to the pipeline and go with it.
    if (!decode || !session.convert || !flip || !scale || !toRgb || !session.capsfilter || !sink)
        return std::nullopt;
    if (!gst_element_link_many(session.convert, flip, scale, toRgb, session.capsfilter, sink,
                               nullptr))
        return std::nullopt;

    if (input.uri) {
        g_object_set(decode, "uri", input.uri, nullptr);
    } else {
        GstElement* source = makeDescriptorSource(input.fd);
        gst_bin_add(GST_BIN(pipeline), source);
        if (!gst_element_link(source, decode))
            return std::nullopt;
    }
    // Turns the picture as the video's orientation tag says, ahead of the scaler, so that the size
    // is worked out for the upright picture.
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    // Holds until `onScalerCaps` knows the size and puts the full caps in its place.
    const GUnique<GstCaps> initial(
        gst_caps_from_string("video/x-raw,format=RGB,pixel-aspect-ratio=1/1"));
    g_object_set(session.capsfilter, "caps", initial.get(), nullptr);
    // Frames come as fast as they are decoded, and the sink keeps the newest one only, so it never
    // blocks the stream.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);

    g_signal_connect(decode, "autoplug-continue", G_CALLBACK(onAutoplugContinue), &session);
    g_signal_connect(decode, "pad-added", G_CALLBACK(onPadAdded), &session);
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(onNoMorePads), &session);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), &session);
    if (const auto scaleSink = staticPad(scale, "sink"))
        gst_pad_add_probe(scaleSink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onScalerCaps,
                          &session, nullptr);
    if (const auto sinkPad = staticPad(sink, "sink"))
        gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSinkEvent, &session,
                          nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = onPreroll;
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &session, nullptr);

    // Paused is enough for a seek, since preroll brings the one frame wanted. Callbacks and probes
    // are in place by now because streaming threads may start here.
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return std::nullopt;

    GstRef<GstBus> bus = adoptGst(gst_element_get_bus(pipeline));
    // One deadline for the whole grab, not for each message, on a clock that changes to the system
    // time do not move.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    const auto messages = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION);
    for (;;) {
        if (cancelled && *cancelled)
            return std::nullopt;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::nullopt;
        // Wake now and then to notice a cancellation.
        const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50));
        GUnique<GstMessage> message(gst_bus_timed_pop_filtered(
            bus.get(), static_cast<GstClockTime>(wait.count()), messages));
        // Tested even when the wait brought no message, and only until a video is linked; from
        // then on a failure shows as an error or as a missed deadline.
        if (!session.videoLinked && session.demuxerGaveUp())
            return std::nullopt;
        if (!message)
            continue;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            return std::nullopt;
        const GstStructure* structure = gst_message_get_structure(message.get());
        if (!structure)
            continue;
        const char* name = gst_structure_get_name(structure);

        if (std::strcmp(name, noVideo) == 0)
            return std::nullopt;
        if (std::strcmp(name, frameReady) == 0) {
            GUnique<GstSample> sample = session.takeSample();
            return sample ? encodeJpeg(sample.get(), quality) : std::nullopt;
        }
        if (std::strcmp(name, videoReady) == 0) {
            // Plays from the start to the end without a seek; the answer comes with the end
            // message.
            if (session.mode == Mode::LastFrame) {
                gst_element_set_state(pipeline, GST_STATE_PLAYING);
                continue;
            }
            // The flush of this seek opens both gates and sets `flushed`. The accurate flag asks
            // for the wanted time itself rather than the nearest keyframe.
            const bool sought = gst_element_seek(
                sink, 1.0, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                GST_SEEK_TYPE_SET, static_cast<gint64>(session.target), GST_SEEK_TYPE_NONE, -1);
            // No flush will come, so the gates are opened by hand. The mode changes first: a frame
            // let through while it is still `Seek` would be thrown away by `keepSample`.
            if (!sought) {
                session.mode = Mode::AnyFrame;
                session.dropDecoderInput = false;
                session.dropDecodedFrames = false;
            }
            continue;
        }
        // Reached in `Seek` mode when, say, an 8 s video of unknown duration was asked for 10 s.
        // It is then played again from 0 in `LastFrame` mode, and its next end delivers the frame.
        if (std::strcmp(name, endReached) == 0) {
            gboolean afterFlush = FALSE;
            gst_structure_get_boolean(structure, "flushed", &afterFlush);
            const Mode mode = session.mode;
            if (mode == Mode::LastFrame) {
                GUnique<GstSample> sample = session.takeSample();
                return sample ? encodeJpeg(sample.get(), quality) : std::nullopt;
            }
            if (mode == Mode::AnyFrame)
                return std::nullopt;
            if (!afterFlush)
                continue; // an end before the seek is undone by its flush
            // The video ends before the wanted time: take its last frame.
            session.mode = Mode::LastFrame;
            // The mode was changed before this seek, or the first frame of the replay would be
            // reported as the sought one.
            gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
        }
    }
}

} // namespace

// Rewinds first, as earlier reading may have moved the position. A descriptor that cannot seek,
// such as a pipe, gives no frame.
std::optional<std::string> grabFrame(int fd, double seconds, int maxSide, int quality,
                                     double timeoutSeconds, const std::atomic<bool>* cancelled) {
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return std::nullopt;
    return grab({.fd = fd}, seconds, maxSide, quality, timeoutSeconds, cancelled);
}

// The path must be absolute; a relative one has no file URI and gives no frame.
std::optional<std::string> grabFrame(const std::string& path, double seconds, int maxSide,
                                     int quality, double timeoutSeconds,
                                     const std::atomic<bool>* cancelled) {
    glib::GUnique<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri)
        return std::nullopt;
    return grab({.uri = uri.get()}, seconds, maxSide, quality, timeoutSeconds, cancelled);
}

// At least one worker is allowed, even for 0. No thread starts before the first job.
GstFrameGrabber::GstFrameGrabber(platform::MainQueue& queue, unsigned maxThreads)
    : queue_(queue), maxThreads_(std::max(1u, maxThreads)) {}

// Waits for the workers. Jobs not yet begun are dropped without their callbacks being called, and
// a running one notices `cancelled_` at its next wake. No `grab` may run at the same time, as the
// worker list is read without the lock, and the queue must outlive this object because a worker
// may still post to it.
GstFrameGrabber::~GstFrameGrabber() {
    std::deque<Job> dropped;
    {
        // The flag is set under the lock so that a worker cannot miss the wake-up between testing
        // its condition and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    cancelled_ = true;
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

// Starts a thread only when none is idle and the limit is not reached. If all are busy, the
// notification reaches nobody and the job is still found, since a worker looks at the queue before
// it waits. `done` runs on the main queue, with an empty result if no frame was found.
void GstFrameGrabber::grab(FileDescriptor video, double seconds, int maxSide, int quality,
                           std::function<void(std::optional<std::string> jpeg)> done) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(video), seconds, maxSide, quality, std::move(done)});
    if (idle_ == 0 && workers_.size() < maxThreads_)
        workers_.emplace_back([this] { work(); });
    else
        wake_.notify_one();
}

void GstFrameGrabber::work() {
    // A broken file must not keep a worker for long.
    constexpr double timeoutSeconds = 20;
    // Background work: lowest priority, so the main loop gets a processor at
    // once when it wakes. The decoder's threads inherit this.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    // Guards the queue, the idle count and the stop flag; held except while waiting or decoding.
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        // Comes before the queue is touched: on stopping, the queue may be empty.
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Decoding can take seconds, and `grab` must not block on it.
        lock.unlock();
        std::optional<std::string> jpeg = grabFrame(job.video.get(), job.seconds, job.maxSide,
                                                    job.quality, timeoutSeconds, &cancelled_);
        job.video.reset();
        // What the callback holds belongs to the main loop, so it goes there
        // even when it is not called.
        if (cancelled_) {
            queue_.post([done = std::move(job.done)] {});
        } else {
            // A failed grab is reported too, as an empty result. The lambda is mutable so that the
            // picture can be moved into the callback instead of copied.
            queue_.post([done = std::move(job.done), jpeg = std::move(jpeg)]() mutable {
                done(std::move(jpeg));
            });
        }
        lock.lock();
    }
}

} // namespace kova::gst
