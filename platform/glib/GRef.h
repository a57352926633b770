#pragma once

// Ownership of GLib and GObject resources. A GRef<T> holds one reference of a
// GObject; adopt() takes over a reference the caller already owns (a new
// object), share() adds one. GUnique<T> frees a plain GLib allocation.

#include <gio/gio.h>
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

// How each GLib type that is not reference-counted through GRef is freed: one
// specialisation per type, so that GUnique<T> and GUniqueOut<T> pick the right
// function by type alone. Backends add the types of their libraries beside
// their own headers (GStreamer's in GstRef.h).
template <typename T> struct GDeleter;

#define KOVA_GLIB_DELETER(Type, freeFunction)                                                      \
    template <> struct GDeleter<Type> {                                                            \
        void operator()(Type* p) const { freeFunction(p); }                                        \
    };

KOVA_GLIB_DELETER(char, g_free)
KOVA_GLIB_DELETER(char*, g_strfreev)
KOVA_GLIB_DELETER(GError, g_error_free)
KOVA_GLIB_DELETER(GVariant, g_variant_unref)
KOVA_GLIB_DELETER(GMainLoop, g_main_loop_unref)
KOVA_GLIB_DELETER(GMainContext, g_main_context_unref)
KOVA_GLIB_DELETER(GBytes, g_bytes_unref)
KOVA_GLIB_DELETER(GKeyFile, g_key_file_unref)
KOVA_GLIB_DELETER(GDBusNodeInfo, g_dbus_node_info_unref)
KOVA_GLIB_DELETER(GSList, g_slist_free)

// An attached source is owned by being able to remove it: destroying the
// holder takes the source off its context.
inline void destroySource(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}
KOVA_GLIB_DELETER(GSource, destroySource)

// One owned GLib allocation or unreferenced object, freed by its type's function.
template <typename T> using GUnique = std::unique_ptr<T, GDeleter<T>>;

// Owns what a GLib function hands back through an out-parameter, such as a
// GError: `GUniqueOut<GError> error; g_file_get_contents(path, &data, &size, error.out());`.
template <typename T> class GUniqueOut {
  public:
    GUniqueOut() = default;
    ~GUniqueOut() { reset(); }
    GUniqueOut(const GUniqueOut&) = delete;
    GUniqueOut& operator=(const GUniqueOut&) = delete;

    // The address to pass; whatever was held before is freed first.
    T** out() {
        reset();
        return &ptr_;
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* release() { return std::exchange(ptr_, nullptr); }
    void reset() {
        if (auto* ptr = std::exchange(ptr_, nullptr))
            GDeleter<T>()(ptr);
    }

  private:
    T* ptr_ = nullptr;
};

// The message of an error held in a GUniqueOut, or `fallback` when there is none.
inline const char* messageOf(const GUniqueOut<GError>& error, const char* fallback) {
    return error ? error->message : fallback;
}

} // namespace kova::glib
