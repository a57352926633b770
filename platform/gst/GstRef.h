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

} // namespace kova::gst

namespace kova::glib {

KOVA_GLIB_DELETER(GstMessage, gst_message_unref)
KOVA_GLIB_DELETER(GstQuery, gst_query_unref)
KOVA_GLIB_DELETER(GstStructure, gst_structure_free)
KOVA_GLIB_DELETER(GstIterator, gst_iterator_free)
KOVA_GLIB_DELETER(GstSample, gst_sample_unref)
KOVA_GLIB_DELETER(GstCaps, gst_caps_unref)
KOVA_GLIB_DELETER(GstBuffer, gst_buffer_unref)

} // namespace kova::glib

namespace kova::gst {

using glib::GUnique;
using glib::GUniqueOut;

} // namespace kova::gst
