#include "app/KovaApp.h"

#include "app/DeferredAudioPlayer.h"
#include "app/MetadataServices.h"
#include "app/Resources.h"
#include "app/WebView.h"
#include "app/WindowState.h"
#include "bridge/BootstrapScript.h"
#include "bridge/OpenIn.h"
#include "platform/dbus/Mpris.h"
#include "platform/gst/GstAudioPlayer.h"
#include "platform/gtk/FileDrop.h"
#include "platform/gtk/GtkDesktop.h"
#include "platform/gtk/PageAddress.h"
#include "platform/gtk/PageRules.h"
#include "platform/gtk/SuspendInhibitor.h"
#include "platform/posix/ThreadFileCopier.h"
#include "player/PlayerEngine.h"

#include <thread>

namespace kova {

namespace {

std::string preferencesFolder(const AppSettings& settings) {
    if (settings.configFolder)
        return *settings.configFolder;
    return glib::userConfigFolder() + "/kova";
}

} // namespace

KovaApp::KovaApp(AppSettings settings)
    : settings_(std::move(settings)),
      application_(glib::adoptRef(gtk_application_new(applicationId, G_APPLICATION_HANDLES_OPEN))),
      preferences_(preferencesFolder(settings_)),
      library_(std::make_shared<CurrentLibrary>(LibraryRoot::open(settings_.libraryFolder))),
      grabber_(std::make_unique<thumbnailer::HelperFrameGrabber>(thumbnailerSettings())),
      copier_(std::make_unique<posix::ThreadFileCopier>(queue_)),
      desktop_(std::make_unique<gtk::GtkDesktop>(application_.get(), applicationId)),
      metadata_(
          std::make_unique<MetadataServices>(queue_, timers_, glib::userCacheFolder() + "/kova")) {
    // The snapshot walks the library; nothing else here needs it before the
    // web view is made. It reads files only and shares nothing, and a launch
    // that only hands files to the running instance does not wait for it.
    const DesktopAbilities abilities{desktop_->canVibrate(), desktop_->canOpenSettings()};
    std::packaged_task<std::string()> build(
        [prefs = preferences_.get(config::pagePreferencesKey), folder = settings_.libraryFolder,
         abilities] { return startScript(prefs, folder, {}, abilities); });
    firstStartScript_ = build.get_future();
    std::thread(std::move(build)).detach();
    g_signal_connect(application_.get(), "startup", G_CALLBACK(&KovaApp::started), this);
    g_signal_connect(application_.get(), "activate", G_CALLBACK(&KovaApp::activated), this);
    g_signal_connect(application_.get(), "open", G_CALLBACK(&KovaApp::opened), this);
}

KovaApp::~KovaApp() {
    if (presentSource_)
        g_source_remove(presentSource_);
    saveWindowState();
    if (window_)
        gtk_window_destroy(window_);
    webView_.reset();
    inhibitor_.reset();
    engine_.reset();
    mpris_.reset();
    metadata_.reset();
    // Only g_application_run shuts an application down and leaves the bus; with
    // no window left and activation ignored, it does just that and returns.
    closing_ = true;
    if (startedHere_)
        g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    g_signal_handlers_disconnect_by_data(application_.get(), this);
}

int KovaApp::run(const std::string& program, const std::vector<std::string>& files) {
    // Files go over as absolute paths, so a name that starts with "-" is never
    // taken for an option and a running instance finds them from its own folder.
    std::vector<std::string> arguments{program};
    for (const auto& file : files) {
        auto located = glib::adoptRef(g_file_new_for_commandline_arg(file.c_str()));
        glib::GUnique<char> path(g_file_get_path(located.get()));
        glib::GUnique<char> uri(g_file_get_uri(located.get()));
        arguments.emplace_back(path ? path.get() : uri.get());
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()),
                             argv.data());
}

bool KovaApp::start(const std::vector<std::string>& files) {
    glib::GUniqueOut<GError> error;
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
        g_printerr("kova: %s\n", error->message);
        return false;
    }
    startedHere_ = !g_application_get_is_remote(G_APPLICATION(application_.get()));
    if (files.empty()) {
        g_application_activate(G_APPLICATION(application_.get()));
        return true;
    }
    std::vector<glib::GRef<GFile>> located;
    std::vector<GFile*> pointers;
    for (const auto& file : files) {
        located.push_back(glib::adoptRef(g_file_new_for_commandline_arg(file.c_str())));
        pointers.push_back(located.back().get());
    }
    g_application_open(G_APPLICATION(application_.get()), pointers.data(),
                       static_cast<gint>(pointers.size()), "");
    return true;
}

void KovaApp::started(GApplication*, gpointer data) {
    auto* self = static_cast<KovaApp*>(data);
    // WebKit makes the page's file rules on a thread of its own while the
    // engine and the web view are set up.
    self->pageFolder_ = pageFolder(self->settings_.uiFolder);
    std::string page = self->pageFolder_ + "/index.html";
    auto pageUri = gtk::fileUri(page);
    if (pageUri && g_file_test(page.c_str(), G_FILE_TEST_IS_REGULAR))
        self->pageRules_ = std::make_shared<gtk::PageRules>(*pageUri, pageRulesFolder());
}

void KovaApp::activated(GApplication*, gpointer data) {
    auto* self = static_cast<KovaApp*>(data);
    if (!self->closing_)
        self->showWindow();
}

void KovaApp::opened(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<KovaApp*>(data);
    if (self->closing_)
        return;
    // Before the window exists a file waits in OpenIn (only the last one) and
    // the web view's start hands it over; afterwards it is imported at once.
    for (gint i = 0; i < count; ++i) {
        glib::GUnique<char> path(g_file_get_path(files[i]));
        if (!path)
            continue;
        try {
            OpenIn::shared().open(path.get());
        } catch (...) {
            // An import that cannot run is not made; nothing unwinds into GLib.
        }
    }
    self->showWindow();
}

void KovaApp::makeEngine() {
    mpris_ = std::make_unique<dbus::Mpris>();
    // The media framework starts once the page is up, or when something is
    // played before that.
    auto audio = std::make_unique<DeferredAudioPlayer>(
        [sink = settings_.audioSink] { return std::make_unique<gst::GstAudioPlayer>(sink); });
    audio_ = audio.get();
    engine_ = PlayerEngine::create({
        .player = std::move(audio),
        .timers = timers_,
        .clock = clock_,
        .controls = mpris_.get(),
        .memory = &preferences_,
        .opener = libraryItemOpener([library = library_] { return library->root(); }),
    });
    metadata_->showInNowPlaying(engine_);
    mpris_->setRaiseHandler([this] {
        if (window_)
            gtk_window_present(window_);
    });
    inhibitor_ = std::make_shared<gtk::SuspendInhibitor>(application_.get(), "Playing audio");
    std::weak_ptr<gtk::SuspendInhibitor> inhibitor = inhibitor_;
    engine_->observePlaying([inhibitor](bool playing) {
        if (auto alive = inhibitor.lock())
            alive->setPlaying(playing);
    });
}

void KovaApp::showWindow() {
    if (window_) {
        gtk_window_present(window_);
        return;
    }
    if (!engine_)
        makeEngine();

    gtk_window_set_default_icon_name(applicationId);
    GtkWidget* window = gtk_application_window_new(application_.get());
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, "Kova");
    // The size and maximized state it had when it last closed.
    const WindowState state =
        parseWindowState(preferences_.get(windowStateKey).value_or("")).value_or(WindowState{});
    gtk_window_set_default_size(window_, state.width, state.height);
    if (state.maximized)
        gtk_window_maximize(window_);
    g_signal_connect(window, "close-request", G_CALLBACK(&KovaApp::closeRequested), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&KovaApp::windowDestroyed), this);

    BridgeContext context{queue_,        timers_,  preferences_, *desktop_, settings_.libraryFolder,
                          copier_.get(), library_, &folders_};
    metadata_->observeScans(context);
    webView_ = std::make_unique<WebView>(WebView::Setup{
        engine_,
        std::move(context),
        *grabber_,
        pageFolder_.empty() ? pageFolder(settings_.uiFolder) : pageFolder_,
        pageRules_,
        metadata_->artFolder(),
        [this] {
            // Nothing here is left waiting, nor thrown at GTK: without the script
            // built ahead, the bridge builds it.
            try {
                return firstStartScript_.valid() ? firstStartScript_.get() : std::string();
            } catch (...) {
                return std::string();
            }
        },
    });
    g_signal_connect(webView_->view(), "load-changed", G_CALLBACK(&KovaApp::pageLoadChanged), this);
    gtk_window_set_child(window_, webView_->widget());
    // Files dropped on the window are imported like picked ones; the page
    // shows where to drop them meanwhile.
    gtk::attachFileDrop(
        window, {
                    [this](bool over) {
                        if (webView_)
                            webView_->bridge()->send(JsonObject{{"type", "drag"}, {"over", over}});
                    },
                    [this](std::vector<std::string> paths) {
                        if (webView_)
                            webView_->bridge()->didPickDocuments(paths);
                    },
                });
    // Showing the window sets up its drawing, a tenth of a second of work;
    // done after WebKit's pending answers (the page's file rules), the page
    // starts loading first and its web process starts meanwhile.
    presentSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<KovaApp*>(data);
            self->presentSource_ = 0;
            if (self->window_)
                gtk_window_present(self->window_);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

gboolean KovaApp::closeRequested(GtkWindow*, gpointer data) {
    static_cast<KovaApp*>(data)->saveWindowState();
    return FALSE;
}

void KovaApp::saveWindowState() {
    if (!window_)
        return;
    // The default size follows the person's resizing and is the size to
    // come back to from maximized.
    WindowState state;
    gtk_window_get_default_size(window_, &state.width, &state.height);
    state.maximized = gtk_window_is_maximized(window_);
    if (state.width <= 0 || state.height <= 0)
        return;
    preferences_.set(windowStateKey, windowStateText(state));
}

void KovaApp::pageLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<KovaApp*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->audio_ && !self->audio_->prepared())
        self->audio_->prepare();
}

void KovaApp::windowDestroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<KovaApp*>(data);
    self->window_ = nullptr;
    // The bridge and the scheme handler live as long as the view's window.
    self->webView_.reset();
}

} // namespace kova
