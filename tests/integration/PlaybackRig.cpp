/*
 * Generates short audio files, plays them through the real engine and records what arrives at the
 * sink. PlaybackRig builds the engine on a player whose output description names the fakesink that
 * SoundWatch looks up. The handoff callback appends timing, stream seqnum and click positions
 * under a mutex, and the query methods copy that record out under the same mutex. LoopWatch stands
 * apart: a GLib timer without locking that measures stalls of the main loop.
 */
#include "tests/integration/PlaybackRig.h"

#include <cstdio>
#include <cstdlib>

namespace kova::test {

using Clock = std::chrono::steady_clock;

std::string makeMedia(const std::string& path, const std::string& input, const std::string& codec) {
    // The input and codec texts go in unquoted so that the shell splits them into separate
    // options.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y " + input + " " + codec + " '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : "";
}

std::string makeTone(const std::string& folder, const std::string& name, double seconds,
                     int sampleRate, int channels, const std::string& codec) {
    return makeMedia(folder + "/" + name,
                     "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sampleRate) +
                         ":duration=" + std::to_string(seconds),
                     "-ac " + std::to_string(channels) + " " + codec);
}

std::string writeClicks(const std::string& path, std::uint32_t frames,
                        const std::vector<std::uint32_t>& clicks) {
    // Two 16-bit channels make 4 bytes per frame, so 48000 frames take 192000 bytes. The 32-bit
    // product needs frames below 2^30.
    const std::uint32_t dataBytes = frames * 4;
    std::string file;
    // Writes the low byte first, as WAV requires: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<char>(value >> (8 * i)));
    };
    file += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header give 36.
    put(36 + dataBytes, 4);
    file += "WAVEfmt ";
    put(16, 4);
    put(1, 2);         // PCM
    put(2, 2);         // channels
    put(48000, 4);     // frames per second
    put(48000 * 4, 4); // bytes per second
    put(4, 2);         // bytes per frame
    put(16, 2);        // bits per sample
    file += "data";
    put(dataBytes, 4);
    std::string samples(dataBytes, '\0');
    for (const auto frame : clicks) {
        // A click past the end is skipped, as it would write outside the string.
        if (frame < frames) {
            for (int b : {0, 2}) {
                samples[frame * 4 + b] = '\xFF';
                samples[frame * 4 + b + 1] = '\x7F';
            }
        }
    }
    file += samples;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "";
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // Closing comes first so that the file is closed even after a short write; it also flushes, so
    // it can fail itself.
    return std::fclose(out) == 0 && written ? path : "";
}

SoundWatch::SoundWatch(GstElement* sink) {
    // The lookup returns a new reference, which the destructor releases. Without a matching bin
    // the watch stays empty.
    sink_ = sink && GST_IS_BIN(sink) ? gst_bin_get_by_name(GST_BIN(sink), "watch") : nullptr;
    if (sink_)
        handler_ = g_signal_connect(sink_, "handoff", G_CALLBACK(&SoundWatch::handoff), this);
}

SoundWatch::~SoundWatch() {
    if (sink_) {
        g_signal_handler_disconnect(sink_, handler_);
        gst_object_unref(sink_);
    }
}

void SoundWatch::handoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
    auto* self = static_cast<SoundWatch*>(data);
    // Sticky events stay on the pad, so each buffer can be matched with its current segment and
    // stream. Both calls return references that must be released.
    GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    GstEvent* startEvent = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
    Buffer seen;
    seen.heard = Clock::now();
    if (segmentEvent) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(segmentEvent, &segment);
        seen.start = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        seen.end = seen.start + GST_BUFFER_DURATION(buffer);
        gst_event_unref(segmentEvent);
    }
    if (startEvent) {
        seen.stream = gst_event_get_seqnum(startEvent);
        gst_event_unref(startEvent);
    }
    // Everything plays as 32-bit float stereo.
    seen.samples = gst_buffer_get_size(buffer) / 8;
    std::vector<std::uint64_t> clicks;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* frames = reinterpret_cast<const float*>(map.data);
        // Only the left sample of each pair is tested.
        for (std::uint64_t i = 0; i < seen.samples; ++i) {
            if (frames[2 * i] > 0.5f)
                clicks.push_back(i);
        }
        gst_buffer_unmap(buffer, &map);
    }
    std::lock_guard lock(self->mutex_);
    // Positions are offset by the frames counted before this buffer: after 1024 frames, index 10
    // becomes 1034. The total must therefore grow only afterwards.
    for (const auto frame : clicks)
        self->clicks_.push_back(self->frames_ + frame);
    self->frames_ += seen.samples;
    self->buffers_.push_back(seen);
}

std::vector<SoundWatch::Buffer> SoundWatch::buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
}

void SoundWatch::clear() {
    std::lock_guard lock(mutex_);
    // The frame total is kept, so later clicks still count from the first buffer heard.
    buffers_.clear();
    clicks_.clear();
}

std::vector<std::uint64_t> SoundWatch::clicks() const {
    std::lock_guard lock(mutex_);
    return clicks_;
}

std::vector<std::int64_t> SoundWatch::streamChangeGaps() const {
    const auto seen = buffers();
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Signed values let an overlap come out negative: an end of 2000 ns and a next start of
        // 1990 ns give -10.
        if (seen[i].stream != seen[i - 1].stream)
            gaps.push_back(static_cast<std::int64_t>(seen[i].start) -
                           static_cast<std::int64_t>(seen[i - 1].end));
    }
    return gaps;
}

std::size_t SoundWatch::streams() const {
    const auto seen = buffers();
    std::size_t count = seen.empty() ? 0 : 1;
    // Counts changes, not distinct seqnums: A, A, B, A gives 3.
    for (std::size_t i = 1; i < seen.size(); ++i)
        count += seen[i].stream != seen[i - 1].stream;
    return count;
}

LoopWatch::LoopWatch() : last_(Clock::now()) {
    source_ = g_timeout_add(10, &LoopWatch::tick, this);
}

LoopWatch::~LoopWatch() {
    // The timer holds a raw pointer to this object, so it must go first.
    g_source_remove(source_);
}

void LoopWatch::reset() {
    last_ = Clock::now();
    longest_ = 0;
}

gboolean LoopWatch::tick(gpointer data) {
    auto* self = static_cast<LoopWatch*>(data);
    const auto now = Clock::now();
    // In seconds, including the normal interval, so an idle loop shows about 0.01.
    const double gap = std::chrono::duration<double>(now - self->last_).count();
    if (gap > self->longest_)
        self->longest_ = gap;
    self->last_ = now;
    return G_SOURCE_CONTINUE;
}

PlaybackRig::PlaybackRig(platform::Preferences* memory) {
    auto audio = std::make_unique<gst::GstAudioPlayer>(sink);
    // The raw pointer is taken before ownership moves to the engine.
    player = audio.get();
    engine = PlayerEngine::create({
        .player = std::move(audio),
        .timers = timers,
        .clock = clock,
        .controls = &controls,
        .memory = memory,
    });
    engine->observeFailures([this](const PlayerEngine::Failure& f) { failures.push_back(f); });
}

void PlaybackRig::load(const std::vector<std::string>& paths) {
    std::vector<JsonValue> items;
    for (const auto& path : paths)
        items.push_back(JsonObject{{"path", path}, {"title", path}});
    engine->setQueue(std::move(items));
}

} // namespace kova::test
