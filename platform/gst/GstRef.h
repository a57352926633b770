#pragma once

// Ownership of GStreamer objects and mini objects. GstRef<T> holds one
// reference of a GstObject; adopt() takes over a reference the caller owns and
// sinks a floating one (a new element), share() adds one.

#include "platform/glib/GRef.h"

#include <gst/gst.h>

#include <memory>
#include <utility>

namespace kova::gst {

struct GstObjectRefs {
    static void ref(gpointer p) { gst_object_ref(p); }
    static void unref(gpointer p) { gst_object_unref(p); }
    static void adopt(gpointer p) {
        if (g_object_is_floating(p))
            gst_object_ref_sink(p);
    }
};

template <typename T> using GstRef = glib::GRef<T, GstObjectRefs>;

template <typename T> GstRef<T> adoptGst(T* ptr) {
    return GstRef<T>::adopt(ptr);
}

struct GstMiniObjectDeleter {
    void operator()(void* p) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
};
using GstMessagePtr = std::unique_ptr<GstMessage, GstMiniObjectDeleter>;
using GstQueryPtr = std::unique_ptr<GstQuery, GstMiniObjectDeleter>;

struct GstStructureDeleter {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureDeleter>;

} // namespace kova::gst
