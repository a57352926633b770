#pragma once

#include "base/Config.h"
#include "base/LibraryRoot.h"
#include "platform/glib/GRef.h"
#include "platform/glib/MainLoop.h"
#include "platform/inotify/InotifyFolderWatcher.h"
#include "platform/posix/FilePreferences.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kova {

class MetadataServices;
class DeferredAudioPlayer;
class PlayerEngine;
class WebView;
namespace dbus {
class Mpris;
}
namespace gtk {
class GtkDesktop;
class PageRules;
class SuspendInhibitor;
} // namespace gtk
namespace platform {
class FileCopier;
class FrameGrabber;
} // namespace platform
class CurrentLibrary;

struct AppSettings {
    // Absolute, canonical, without a trailing slash.
    std::string libraryFolder;
    // --ui DIR: the page's folder.
    std::optional<std::string> uiFolder;
    // A GStreamer description of the audio output; the system's when empty.
    std::optional<std::string> audioSink;
    // Where preferences live; $XDG_CONFIG_HOME/kova when empty.
    std::optional<std::string> configFolder;
};

// The GTK application: one window showing the page, the one player engine of
// the process, the desktop's media controls, and files opened with Kova, also
// by later launches, which hand them over to the running instance and end.
class KovaApp {
  public:
    static constexpr const char* applicationId = config::appId;

    explicit KovaApp(AppSettings settings);
    ~KovaApp();
    KovaApp(const KovaApp&) = delete;
    KovaApp& operator=(const KovaApp&) = delete;

    // Runs the application until its window closes, or hands `files` to the
    // instance already running. The exit status.
    int run(const std::string& program, const std::vector<std::string>& files);

    // Registers and activates (or opens `files`) without running a loop of its
    // own: the caller iterates the main context. False when registration fails.
    bool start(const std::vector<std::string>& files = {});

    GtkApplication* application() const { return application_.get(); }
    GtkWindow* window() const { return window_; }
    WebView* webView() const { return webView_.get(); }
    const std::shared_ptr<PlayerEngine>& engine() const { return engine_; }
    const gtk::SuspendInhibitor* inhibitor() const { return inhibitor_.get(); }
    // The library folder in use.
    const std::shared_ptr<CurrentLibrary>& library() const { return library_; }

  private:
    static void started(GApplication* application, gpointer self);
    static void activated(GApplication* application, gpointer self);
    static void opened(GApplication* application, GFile** files, gint count, const gchar* hint,
                       gpointer self);
    static gboolean closeRequested(GtkWindow* window, gpointer self);
    static void windowDestroyed(GtkWidget* window, gpointer self);
    void saveWindowState();
    static void pageLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    void showWindow();
    void makeEngine();

    AppSettings settings_;
    glib::GRef<GtkApplication> application_;
    glib::GLibMainQueue queue_;
    glib::GLibTimers timers_;
    glib::SystemClock clock_;
    platform::FilePreferences preferences_;
    std::shared_ptr<CurrentLibrary> library_;
    inotify::InotifyFolderWatcher folders_;
    std::unique_ptr<platform::FrameGrabber> grabber_;
    std::unique_ptr<platform::FileCopier> copier_;
    std::unique_ptr<gtk::GtkDesktop> desktop_;
    std::unique_ptr<MetadataServices> metadata_;
    std::unique_ptr<dbus::Mpris> mpris_;
    std::shared_ptr<PlayerEngine> engine_;
    DeferredAudioPlayer* audio_ = nullptr; // owned by the engine
    // The first web view's bootstrap script, built from the start of the
    // program on a thread of its own while the application registers and the
    // display opens.
    std::future<std::string> firstStartScript_;
    std::shared_ptr<gtk::SuspendInhibitor> inhibitor_;
    std::string pageFolder_;
    std::shared_ptr<gtk::PageRules> pageRules_;
    GtkWindow* window_ = nullptr; // owned by GTK until destroyed
    std::unique_ptr<WebView> webView_;
    guint presentSource_ = 0;
    bool startedHere_ = false;
    bool closing_ = false;
};

} // namespace kova
