#pragma once

// Ownership of GStreamer objects and mini objects. GstRef<T> holds one
// reference of a GstObject; adopt() takes over a reference the caller owns and
// sinks a floating one (a new element), share() adds one.

#include <gst/gst.h>

#include <memory>
#include <utility>

namespace kova::gst {

template <typename T> class GstRef {
  public:
    GstRef() = default;
    ~GstRef() { reset(); }
    GstRef(const GstRef& other) : ptr_(other.ptr_) {
        if (ptr_)
            gst_object_ref(ptr_);
    }
    GstRef(GstRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GstRef& operator=(GstRef other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    static GstRef adopt(T* ptr) {
        GstRef ref;
        if (ptr && g_object_is_floating(ptr))
            gst_object_ref_sink(ptr);
        ref.ptr_ = ptr;
        return ref;
    }
    static GstRef share(T* ptr) {
        if (ptr)
            gst_object_ref(ptr);
        return adopt(ptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() {
        if (auto* ptr = std::exchange(ptr_, nullptr))
            gst_object_unref(ptr);
    }

  private:
    T* ptr_ = nullptr;
};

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
