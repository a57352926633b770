#pragma once

// Ownership of GLib and GObject resources. A GRef<T> holds one reference of a
// GObject; adopt() takes over a reference the caller already owns (a new
// object), share() adds one. GUnique<T> frees a plain GLib allocation.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace kova::glib {

// How a reference-counted type is referenced and released. adopt() runs on a
// reference taken over, e.g. to sink a floating one.
struct GObjectRefs {
    static void ref(gpointer p) { g_object_ref(p); }
    static void unref(gpointer p) { g_object_unref(p); }
    static void adopt(gpointer) {}
};

template <typename T, typename Refs = GObjectRefs> class GRef {
  public:
    GRef() = default;
    ~GRef() { reset(); }
    GRef(const GRef& other) : ptr_(other.ptr_) {
        if (ptr_)
            Refs::ref(ptr_);
    }
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    static GRef adopt(T* ptr) {
        GRef ref;
        if (ptr)
            Refs::adopt(ptr);
        ref.ptr_ = ptr;
        return ref;
    }
    static GRef share(T* ptr) {
        if (ptr)
            Refs::ref(ptr);
        return adopt(ptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() {
        if (auto* ptr = std::exchange(ptr_, nullptr))
            Refs::unref(ptr);
    }
    // Gives up ownership of the reference without releasing it.
    T* release() { return std::exchange(ptr_, nullptr); }

  private:
    T* ptr_ = nullptr;
};

template <typename T> GRef<T> adoptRef(T* ptr) {
    return GRef<T>::adopt(ptr);
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
template <typename T> using GUnique = std::unique_ptr<T, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GSourceDeleter {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GMainLoopDeleter {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

} // namespace kova::glib
