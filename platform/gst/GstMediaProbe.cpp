/*
 * Runs GStreamer's discoverer on an open descriptor and waits for the outcome on the calling
 * thread. probeMedia makes a private main context the thread's default, starts the discoverer
 * under it and iterates it by hand. The discoverer's signals arrive during those iterations and
 * fill a Probe on the stack, whose finished flag ends the loop. Duration and title are then copied
 * out, so the result holds nothing of GStreamer's.
 */
#include "platform/gst/GstMediaProbe.h"

#include "platform/gst/GstInit.h"
#include "platform/gst/GstRef.h"

#include <gst/pbutils/pbutils.h>

#include <string>

namespace kova::gst {
namespace {

// Written by the signal handlers and read by the loop in probeMedia, all on one thread, so it
// needs no lock.
struct Probe {
    glib::GRef<GstDiscovererInfo> info;
    bool finished = false;
};

void onDiscovered(GstDiscoverer*, GstDiscovererInfo* info, GError*, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    // The signal only lends its info, so a reference of our own keeps it alive after the handler
    // returns. The first info is kept.
    if (info && !probe->info)
        probe->info = glib::GRef<GstDiscovererInfo>::share(info);
}

void onFinished(GstDiscoverer*, gpointer data) {
    static_cast<Probe*>(data)->finished = true;
}

// Makes `context` the thread's default for as long as it lives, so that the
// discoverer's sources run here and nowhere else.
class ThreadContext {
  public:
    ThreadContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_.get());
    }
    // Must run on the thread that pushed the context, and before the member drops its reference.
    ~ThreadContext() { g_main_context_pop_thread_default(context_.get()); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GMainContext* get() const { return context_.get(); }

  private:
    GUnique<GMainContext> context_;
};

} // namespace

std::optional<ProbedMedia> probeMedia(int fd, double timeoutSeconds,
                                      const std::atomic<bool>* cancelled) {
    if (fd < 0 || !ensureInitialized())
        return std::nullopt;
    // Comes before the discoverer, which picks up the thread's default context when started, and
    // so also outlives it.
    ThreadContext context;
    GUniqueOut<GError> error;
    // GstClockTime counts nanoseconds: 2.5 seconds become 2500000000.
    const auto timeout = static_cast<GstClockTime>(timeoutSeconds * GST_SECOND);
    glib::GRef<GstDiscoverer> discoverer = glib::adoptRef(gst_discoverer_new(timeout, error.out()));
    if (!discoverer)
        return std::nullopt;
    Probe probe;
    g_signal_connect(discoverer.get(), "discovered", G_CALLBACK(onDiscovered), &probe);
    g_signal_connect(discoverer.get(), "finished", G_CALLBACK(onFinished), &probe);
    // The source reads the descriptor the caller opened, so a path that
    // turned into a pipe or a device is never opened here.
    const std::string uri = "fd://" + std::to_string(fd);
    gst_discoverer_start(discoverer.get());
    if (!gst_discoverer_discover_uri_async(discoverer.get(), uri.c_str())) {
        gst_discoverer_stop(discoverer.get());
        return std::nullopt;
    }
    // Wakes now and then to notice a cancellation.
    GUnique<GSource> tick(g_timeout_source_new(50));
    // The callback does nothing but keep the timer repeating; its firing is what makes the
    // blocking iteration return so that the flag is tested again.
    g_source_set_callback(
        tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick.get(), context.get());
    while (!probe.finished && !(cancelled && *cancelled))
        g_main_context_iteration(context.get(), TRUE);
    gst_discoverer_stop(discoverer.get());
    // The probe is declared after the discoverer and so is destroyed first; no handler may keep a
    // pointer to it.
    g_signal_handlers_disconnect_by_data(discoverer.get(), &probe);
    tick.reset();

    // A run cancelled before any result has no info, while a timeout or an unknown format gives an
    // info whose result is not OK.
    if (!probe.info || gst_discoverer_info_get_result(probe.info.get()) != GST_DISCOVERER_OK)
        return std::nullopt;
    ProbedMedia media;
    const GstClockTime duration = gst_discoverer_info_get_duration(probe.info.get());
    // An unknown duration leaves the default 0. The division drops the rest: 1234567890 ns become
    // 1234 ms.
    if (GST_CLOCK_TIME_IS_VALID(duration))
        media.durationMs = static_cast<std::int64_t>(duration / GST_MSECOND);
    if (const GstTagList* tags = gst_discoverer_info_get_tags(probe.info.get())) {
        GUniqueOut<gchar> title;
        if (gst_tag_list_get_string(tags, GST_TAG_TITLE, title.out()) && title)
            media.title = title.get();
    }
    return media;
}

} // namespace kova::gst
