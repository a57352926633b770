/*
 * Serves byte ranges of an already open file to a GStreamer pipeline. makeDescriptorSource creates
 * the element and gives it the descriptor; when the pipeline starts it, the base class calls
 * start, which checks the file and records its size, and then calls fill for the ranges it needs.
 * Each read names its own offset, so the descriptor's file position neither matters nor moves.
 */
#include "platform/gst/GstFrameGrabberSource.h"

#include <gst/base/gstbasesrc.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

G_BEGIN_DECLS
#define KOVA_TYPE_DESCRIPTOR_SOURCE (kova_descriptor_source_get_type())
G_DECLARE_FINAL_TYPE(KovaDescriptorSource, kova_descriptor_source, KOVA, DESCRIPTOR_SOURCE,
                     GstBaseSrc)
G_END_DECLS

struct _KovaDescriptorSource {
    GstBaseSrc parent;
    int fd;
    guint64 size;
};

G_DEFINE_TYPE(KovaDescriptorSource, kova_descriptor_source, GST_TYPE_BASE_SRC)

namespace {

GstStaticPadTemplate sourceTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

KovaDescriptorSource* self(GstBaseSrc* source) {
    return KOVA_DESCRIPTOR_SOURCE(source);
}

gboolean start(GstBaseSrc* source) {
    struct stat info {};
    if (::fstat(self(source)->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        GST_ELEMENT_ERROR(source, RESOURCE, OPEN_READ, (nullptr), ("not a regular file"));
        return FALSE;
    }
    // Recorded at start; getSize keeps reporting this value even if the file grows or shrinks
    // later.
    self(source)->size = static_cast<guint64>(info.st_size);
    return TRUE;
}

gboolean getSize(GstBaseSrc* source, guint64* size) {
    *size = self(source)->size;
    return TRUE;
}

gboolean isSeekable(GstBaseSrc*) {
    return TRUE;
}

// Reads until the range is full or the file ends. If the file ends at byte 1000, a request for
// 4096 bytes at offset 900 gets 100, then a read of 0 ends the loop, and the buffer is cut to 100
// bytes covering 900 to 1000. Only a range with no bytes at all reports the end of the stream.
GstFlowReturn fill(GstBaseSrc* source, guint64 offset, guint length, GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_FLOW_ERROR;
    gsize filled = 0;
    while (filled < length) {
        const ssize_t n = ::pread(self(source)->fd, map.data + filled, length - filled,
                                  static_cast<off_t>(offset + filled));
        // A signal came before any byte was read, so the same range is asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            gst_buffer_unmap(buffer, &map);
            GST_ELEMENT_ERROR(source, RESOURCE, READ, (nullptr), ("read failed"));
            return GST_FLOW_ERROR;
        }
        if (n == 0)
            break;
        filled += static_cast<gsize>(n);
    }
    gst_buffer_unmap(buffer, &map);
    if (filled == 0)
        return GST_FLOW_EOS;
    gst_buffer_resize(buffer, 0, static_cast<gssize>(filled));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + filled;
    return GST_FLOW_OK;
}

} // namespace

static void kova_descriptor_source_init(KovaDescriptorSource* source) {
    source->fd = -1;
    source->size = 0;
    // Makes the base class count in bytes, so the offset given to fill is a position in the file.
    gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_BYTES);
}

static void kova_descriptor_source_class_init(KovaDescriptorSourceClass* klass) {
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sourceTemplate);
    gst_element_class_set_static_metadata(element, "Kova descriptor source", "Source/File",
                                          "Reads an open regular file by descriptor", "Kova");
    auto* base = GST_BASE_SRC_CLASS(klass);
    base->start = start;
    base->get_size = getSize;
    base->is_seekable = isSeekable;
    base->fill = fill;
}

namespace kova::gst {

GstElement* makeDescriptorSource(int fd) {
    auto* source = KOVA_DESCRIPTOR_SOURCE(g_object_new(KOVA_TYPE_DESCRIPTOR_SOURCE, nullptr));
    // Must be set before the element starts, as fstat fails on the initial -1. The returned
    // reference is floating, so the bin that the element is added to takes it over.
    source->fd = fd;
    return GST_ELEMENT(source);
}

} // namespace kova::gst
