/*
 * Implements a GStreamer source element that reads kova URLs as byte ranges fetched over
 * MediaChannel. The base class calls sourceCreate, which goes to readRange: that serves bytes from
 * the two kept answers and, where they fall short, has fetch send a request and block until it
 * completes. Each usable answer passes through learnSize and keepBlock before its bytes are handed
 * out. A mutex-guarded SourceState is shared by these reads, the URI handler functions and
 * sourceUnlock, which cancels a waiting read from another thread. A URL must be set before the
 * element starts.
 */
#include "webext/KovaSource.h"

#include "base/MediaChunk.h"
#include "webext/MediaChannel.h"
#include "webext/PendingRead.h"
#include "webext/RangeAnswer.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using kova::webext::AnswerKind;
using kova::webext::MediaChannel;
using kova::webext::PendingRead;
using kova::webext::RangeReply;

// The most one answer of the scheme handler carries; asking for more is useless.
constexpr guint64 chunkSize = kova::mediaChunkSize;
// The least one request asks for. Demuxers read sample by sample, often a few
// hundred bytes at a time; every request is a round trip to the UI process.
constexpr guint64 readAhead = 256 * 1024;
// Request starts are rounded down to a multiple of this, so a read slightly before the last one
// can still fall inside the same answer.
constexpr guint64 readAlignment = 64 * 1024;
// Push-mode reads (pull mode asks for what the demuxer needs).
constexpr guint pushBlockSize = 64 * 1024;

// The bytes of one answer, from `offset` in the file on.
struct Block {
    guint64 offset = 0;
    kova::glib::GUnique<GBytes> bytes;
};

// The mutex guards every other field here. It is held for short steps and never during a wait for
// an answer, since sourceUnlock needs it to end that wait.
struct SourceState {
    std::mutex mutex;
    std::string uri;
    // The file's size, known from the first answer.
    std::optional<guint64> size;
    // Between unlock and unlock_stop: no request may wait.
    bool flushing = false;
    // The read that fetch is waiting on, shared so that sourceUnlock can cancel it; null when no
    // request is under way.
    std::shared_ptr<PendingRead> current;
    // The last two answers, which the reads after them usually fall into
    // (a demuxer reads audio and video samples from two places); the most
    // recently used first.
    std::array<Block, 2> blocks;
};

// Drops one reference, so a partly filled buffer is released on every early return and on an
// exception.
struct BufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

} // namespace

G_BEGIN_DECLS
#define KOVA_TYPE_SOURCE (kova_source_get_type())
G_DECLARE_FINAL_TYPE(KovaSource, kova_source, KOVA, SOURCE, GstBaseSrc)
G_END_DECLS

struct _KovaSource {
    // GObject requires the parent instance to be the first member, because casts between the two
    // types reuse the same address.
    GstBaseSrc parent;
    // GObject allocates this struct as raw memory and runs no C++ constructors. The C++ members
    // therefore live behind a pointer, created in kova_source_init and deleted in sourceFinalize.
    SourceState* state;
};

// Declared ahead because the type definition below refers to it.
static void kovaSourceUriHandlerInit(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(KovaSource, kova_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, kovaSourceUriHandlerInit))

namespace {

// Any caps: the element passes on raw bytes and leaves finding out their format to the elements
// downstream.
GstStaticPadTemplate sourceTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The reply means something only when flow is GST_FLOW_OK; otherwise it stays empty.
struct Fetched {
    GstFlowReturn flow = GST_FLOW_OK;
    RangeReply reply;
};

// Sends one range request and waits for its answer; unlock() ends the wait.
Fetched fetch(KovaSource* self, const std::string& uri, guint64 first, guint64 last) {
    SourceState& state = *self->state;
    std::shared_ptr<PendingRead> read;
    {
        // One lock covers the flushing check, the send and the store. A concurrent sourceUnlock
        // thus either comes first and stops the request from being sent, or comes later and finds
        // it in `current` to cancel.
        std::lock_guard lock(state.mutex);
        if (state.flushing)
            return {GST_FLOW_FLUSHING, {}};
        read =
            MediaChannel::send(uri, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
        state.current = read;
    }
    const auto outcome = read->wait();
    {
        std::lock_guard lock(state.mutex);
        // Clears only its own read, so a newer one stored in the meantime would stay cancellable.
        if (state.current == read)
            state.current.reset();
    }
    switch (outcome) {
    case PendingRead::Outcome::Answered:
        return {GST_FLOW_OK, std::move(read->reply())};
    // A cancelled wait is part of a normal flush or stop, so it posts no error message on the bus,
    // unlike a failed one.
    case PendingRead::Outcome::Cancelled:
        return {GST_FLOW_FLUSHING, {}};
    case PendingRead::Outcome::Failed:
        break;
    }
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The application did not answer a media read."),
                      ("%s", uri.c_str()));
    return {GST_FLOW_ERROR, {}};
}

// Makes the size known to the base class as soon as an answer names it.
void learnSize(KovaSource* self, guint64 size) {
    {
        std::lock_guard lock(self->state->mutex);
        if (self->state->size == size)
            return;
        self->state->size = size;
    }
    // The segment belongs to the base class and is guarded by the object lock. Both locks are
    // released before posting: posting takes the object lock itself, and a handler that asks for
    // the size would need the state mutex.
    GST_OBJECT_LOCK(self);
    GST_BASE_SRC(self)->segment.duration = static_cast<gint64>(size);
    GST_OBJECT_UNLOCK(self);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

// Appends `count` bytes of `bytes` from `skip` on, without a copy.
void appendBytes(GstBuffer* buffer, GBytes* bytes, gsize skip, gsize count) {
    gsize size = 0;
    gconstpointer data = g_bytes_get_data(bytes, &size);
    // The memory points into the GBytes and holds a reference to it, dropped when the memory is
    // freed. The read-only flag is what makes casting away const acceptable, as the same bytes may
    // also sit in a kept block.
    gst_buffer_append_memory(
        buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<gpointer>(data), size,
                                       skip, count, g_bytes_ref(bytes),
                                       reinterpret_cast<GDestroyNotify>(g_bytes_unref)));
}

// A recent answer that holds `position`.
std::optional<Block> blockAt(KovaSource* self, guint64 position) {
    std::lock_guard lock(self->state->mutex);
    auto& blocks = self->state->blocks;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        if (block.bytes && position >= block.offset &&
            position < block.offset + g_bytes_get_size(block.bytes.get())) {
            // Moves the hit to the front: a hit at index 1 swaps the two, one at index 0 changes
            // nothing. `block` may then refer to the other entry, so the result is read from
            // blocks[0].
            std::rotate(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(i),
                        blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            // The extra reference keeps the bytes alive after the lock is released, even if the
            // entry is replaced or cleared.
            return Block{blocks[0].offset,
                         kova::glib::GUnique<GBytes>(g_bytes_ref(blocks[0].bytes.get()))};
        }
    }
    return std::nullopt;
}

void keepBlock(KovaSource* self, Block block) {
    std::lock_guard lock(self->state->mutex);
    auto& blocks = self->state->blocks;
    // Shifts the front block to second place, which drops the older one, and frees the front for
    // the new answer.
    std::move_backward(blocks.begin(), blocks.end() - 1, blocks.end());
    blocks[0] = std::move(block);
}

// Posts the error on the bus and returns the flow value for the caller to pass on. Missing is
// reported as not found, any other kind as a read error.
GstFlowReturn failAnswer(KovaSource* self, const std::string& uri, AnswerKind kind, int status) {
    if (kind == AnswerKind::Missing) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("The media file could not be found."),
                          ("%s: status %d", uri.c_str(), status));
    } else {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The media file could not be read."),
                          ("%s: status %d", uri.c_str(), status));
    }
    return GST_FLOW_ERROR;
}

// Gathers up to `length` bytes from `offset` on, possibly across several answers. The result is
// shorter at the end of the file, and GST_FLOW_EOS when there is nothing to give.
GstFlowReturn readRange(KovaSource* self, guint64 offset, guint length, GstBuffer** out) {
    std::string uri;
    std::optional<guint64> size;
    {
        // Works on copies, so the lock is not held while requests are made.
        std::lock_guard lock(self->state->mutex);
        uri = self->state->uri;
        size = self->state->size;
    }
    if (size && offset >= *size)
        return GST_FLOW_EOS;
    // With a size of 1000, offset 900 and length 200 give an end of 1000 and so a buffer of 100
    // bytes. While the size is unknown, the first answer makes this cut further down.
    guint64 end = offset + length;
    if (size)
        end = std::min(end, *size);

    BufferPtr buffer(gst_buffer_new());
    guint64 position = offset;
    // Each turn either appends from a kept block or fetches one. Fetched bytes are not appended
    // directly: the next turn finds them through blockAt.
    while (position < end) {
        if (auto block = blockAt(self, position)) {
            const gsize skip = position - block->offset;
            const gsize count =
                std::min<guint64>(end - position, g_bytes_get_size(block->bytes.get()) - skip);
            appendBytes(buffer.get(), block->bytes.get(), skip, count);
            position += count;
            continue;
        }
        // Waiting for an answer needs the main thread free to receive it.
        if (MediaChannel::isMainThread()) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("A media read was asked on the main thread."),
                              ("%s at %" G_GUINT64_FORMAT, uri.c_str(), position));
            return GST_FLOW_ERROR;
        }
        // Demuxers read sample by sample, forwards and a little backwards
        // between audio and video: one aligned answer serves the reads around.
        const guint64 first = position - position % readAlignment;
        // For a read of 4096 bytes at 200000, first is 196608 and the 7488 bytes needed from there
        // are raised to readAhead, giving a last of 458751 if chunkSize allows that much. The
        // range is inclusive, hence the minus one. A known size of 300000 would cut it to 299999.
        guint64 last = first + std::min(std::max(end - first, readAhead), chunkSize) - 1;
        if (size)
            last = std::min(last, *size - 1);
        Fetched fetched = fetch(self, uri, first, last);
        if (fetched.flow != GST_FLOW_OK)
            return fetched.flow;
        RangeReply& reply = fetched.reply;
        const gsize bodySize = reply.body ? g_bytes_get_size(reply.body.get()) : 0;
        const auto contentRange = reply.header("Content-Range");
        const auto reading = kova::webext::readAnswer(
            first, reply.status,
            contentRange ? std::optional<std::string_view>(*contentRange) : std::nullopt, bodySize);
        // Bytes already gathered are still delivered; only an empty buffer becomes end of stream
        // below.
        if (reading.kind == AnswerKind::EndOfFile)
            break;
        if (reading.kind != AnswerKind::Data)
            return failAnswer(self, uri, reading.kind, reply.status);
        learnSize(self, reading.total);
        size = reading.total;
        end = std::min(end, reading.total);
        // The block is filed under `first`, the aligned start that was requested, not under
        // `position`.
        keepBlock(self, Block{first, std::move(reply.body)});
    }

    const gsize got = gst_buffer_get_size(buffer.get());
    if (got == 0)
        return GST_FLOW_EOS;
    if (*out) {
        // Downstream brought its own buffer to fill.
        GstMapInfo map;
        // Mapping presents the appended pieces as one contiguous range, which may merge them by
        // copying.
        if (!gst_buffer_map(buffer.get(), &map, GST_MAP_READ))
            return GST_FLOW_ERROR;
        gst_buffer_fill(*out, 0, map.data, map.size);
        gst_buffer_unmap(buffer.get(), &map);
        // Shrinks the caller's buffer to what was read, so a short read at the end of the file
        // leaves no stale tail.
        gst_buffer_set_size(*out, static_cast<gssize>(got));
    } else {
        *out = buffer.release();
    }
    // Offsets are in bytes, matching the format set in kova_source_init.
    GST_BUFFER_OFFSET(*out) = offset;
    GST_BUFFER_OFFSET_END(*out) = offset + got;
    return GST_FLOW_OK;
}

// The caller is C code, which a C++ exception must not unwind through, so a failed allocation, for
// instance, becomes a flow error.
GstFlowReturn sourceCreate(GstBaseSrc* base, guint64 offset, guint length, GstBuffer** out) {
    try {
        return readRange(KOVA_SOURCE(base), offset, length, out);
    } catch (...) {
        return GST_FLOW_ERROR;
    }
}

gboolean sourceStart(GstBaseSrc* base) {
    KovaSource* self = KOVA_SOURCE(base);
    std::lock_guard lock(self->state->mutex);
    if (self->state->uri.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No media URL was given."), (nullptr));
        return FALSE;
    }
    // A flush left over from an earlier stop would otherwise make the first fetch return at once.
    self->state->flushing = false;
    return TRUE;
}

// The URL, size and kept blocks survive a stop, so a restart on the same URL can reuse them;
// uriSet is what clears the size and blocks.
gboolean sourceStop(GstBaseSrc*) {
    return TRUE;
}

// True for every URL, since each read names its own byte range and needs no earlier one.
gboolean sourceIsSeekable(GstBaseSrc*) {
    return TRUE;
}

// Only what an answer already told: the size is never worth a wait, and the
// base class asks for it on the main thread while the pipeline starts.
gboolean sourceGetSize(GstBaseSrc* base, guint64* size) {
    KovaSource* self = KOVA_SOURCE(base);
    std::lock_guard lock(self->state->mutex);
    if (!self->state->size)
        return FALSE;
    *size = *self->state->size;
    return TRUE;
}

gboolean sourceUnlock(GstBaseSrc* base) {
    KovaSource* self = KOVA_SOURCE(base);
    std::shared_ptr<PendingRead> current;
    {
        std::lock_guard lock(self->state->mutex);
        // The flag is set before cancelling, so the streaming thread cannot start another request
        // once its wait has ended. It holds until sourceUnlockStop.
        self->state->flushing = true;
        current = self->state->current;
    }
    // Cancelled outside the lock, on a shared copy that keeps the read alive even if fetch has
    // just cleared `current`.
    if (current)
        current->cancel();
    return TRUE;
}

gboolean sourceUnlockStop(GstBaseSrc* base) {
    KovaSource* self = KOVA_SOURCE(base);
    std::lock_guard lock(self->state->mutex);
    self->state->flushing = false;
    return TRUE;
}

void sourceFinalize(GObject* object) {
    // Pairs with the allocation in kova_source_init and comes before chaining up, while the
    // instance is still intact.
    delete KOVA_SOURCE(object)->state;
    G_OBJECT_CLASS(kova_source_parent_class)->finalize(object);
}

GstURIType uriType(GType) {
    return GST_URI_SRC;
}

const gchar* const* uriProtocols(GType) {
    // Static because GStreamer keeps using the returned array and does not free it.
    static const gchar* const protocols[] = {"kova", nullptr};
    return protocols;
}

gchar* uriGet(GstURIHandler* handler) {
    KovaSource* self = KOVA_SOURCE(handler);
    std::lock_guard lock(self->state->mutex);
    // Returns a copy, which the caller frees, so the string stays valid if the URL changes later.
    return self->state->uri.empty() ? nullptr : g_strdup(self->state->uri.c_str());
}

gboolean uriSet(GstURIHandler* handler, const gchar* uri, GError** error) {
    KovaSource* self = KOVA_SOURCE(handler);
    GST_OBJECT_LOCK(self);
    const GstState current = GST_STATE(self);
    GST_OBJECT_UNLOCK(self);
    // Changing the URL during a run would mix bytes of two files in one stream.
    if (current == GST_STATE_PAUSED || current == GST_STATE_PLAYING) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                    "The URL can only change while the element is stopped.");
        return FALSE;
    }
    if (!uri || !g_str_has_prefix(uri, "kova:")) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Not a kova URL.");
        return FALSE;
    }
    std::lock_guard lock(self->state->mutex);
    self->state->uri = uri;
    // Size and blocks describe the previous file. Left in place, they would give a wrong end and
    // serve the old bytes under the new URL.
    self->state->size.reset();
    self->state->blocks = {};
    return TRUE;
}

} // namespace

static void kovaSourceUriHandlerInit(gpointer iface, gpointer) {
    auto* uriIface = static_cast<GstURIHandlerInterface*>(iface);
    uriIface->get_type = uriType;
    uriIface->get_protocols = uriProtocols;
    uriIface->get_uri = uriGet;
    uriIface->set_uri = uriSet;
}

static void kova_source_class_init(KovaSourceClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = sourceFinalize;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        elementClass, "Kova media source", "Source/File",
        "Reads kova media URLs through the application's scheme handler", "Kova");
    gst_element_class_add_static_pad_template(elementClass, &sourceTemplate);
    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->start = sourceStart;
    baseClass->stop = sourceStop;
    baseClass->is_seekable = sourceIsSeekable;
    baseClass->get_size = sourceGetSize;
    baseClass->unlock = sourceUnlock;
    baseClass->unlock_stop = sourceUnlockStop;
    baseClass->create = sourceCreate;
}

static void kova_source_init(KovaSource* self) {
    self->state = new SourceState;
    // Makes the base class count offsets, segment and duration in bytes, which readRange and
    // learnSize rely on.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
    gst_base_src_set_blocksize(GST_BASE_SRC(self), pushBlockSize);
}

namespace kova::webext {

bool registerKovaSource(GstPlugin* plugin) {
    // When several elements handle the same URI scheme, GStreamer tries the highest rank first. A
    // null plugin is allowed here, and the result is false if registration fails.
    return gst_element_register(plugin, "kovasrc", GST_RANK_PRIMARY + 100, KOVA_TYPE_SOURCE);
}

} // namespace kova::webext
