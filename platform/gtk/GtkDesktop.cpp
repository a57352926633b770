#include "platform/gtk/GtkDesktop.h"

#include <unistd.h>

#include "base/MediaTypes.h"

#ifdef KOVA_HAVE_FEEDBACK
#define LIBFEEDBACK_USE_UNSTABLE_API
#include <libfeedback.h>
#endif

#include <filesystem>
#include <fstream>
#include <string_view>

namespace kova::gtk {

namespace {

// One filter of the picker: the content types starting with `typePrefix` and,
// for names the desktop's type guess gets wrong (".ts" reads as a translation
// file), the listed extensions.
template <typename Extensions>
glib::GRef<GtkFileFilter> mediaFilter(const char* name, std::string_view typePrefix,
                                      const Extensions& extensions) {
    auto filter = glib::adoptRef(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), name);
    for (std::string_view type : knownContentTypes()) {
        if (type.starts_with(typePrefix))
            gtk_file_filter_add_mime_type(filter.get(), std::string(type).c_str());
    }
    for (std::string_view extension : extensions)
        gtk_file_filter_add_suffix(filter.get(), std::string(extension).c_str());
    return filter;
}

// What a picker waits with until the person answers.
struct PendingPick {
    std::function<void(std::vector<std::string>)> picked;
};

void pickAnswered(GtkNativeDialog* dialog, int response, gpointer data) {
    // Takes back the reference the picker kept of itself while shown.
    auto self = glib::adoptRef(GTK_FILE_CHOOSER_NATIVE(dialog));
    std::unique_ptr<PendingPick> pending(static_cast<PendingPick*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto files = glib::adoptRef(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
        guint count = files ? g_list_model_get_n_items(files.get()) : 0;
        for (guint i = 0; i < count; ++i) {
            auto file = glib::adoptRef(G_FILE(g_list_model_get_item(files.get(), i)));
            glib::GUnique<char> path(file ? g_file_get_path(file.get()) : nullptr);
            if (path)
                paths.emplace_back(path.get());
        }
    }
    gtk_native_dialog_destroy(dialog);
    if (paths.empty() || !pending->picked)
        return;
    try {
        pending->picked(std::move(paths));
    } catch (...) {
        // Nothing may unwind into GTK; an import that failed is just not made.
    }
}

// What the folder chooser waits with until the person answers.
struct PendingChoice {
    std::function<void(std::string)> chosen;
};

void choiceAnswered(GtkNativeDialog* dialog, int response, gpointer data) {
    auto self = glib::adoptRef(GTK_FILE_CHOOSER_NATIVE(dialog));
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::string folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto file = glib::adoptRef(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        glib::GUnique<char> path(file ? g_file_get_path(file.get()) : nullptr);
        if (path)
            folder = path.get();
    }
    gtk_native_dialog_destroy(dialog);
    if (folder.empty() || !pending->chosen)
        return;
    try {
        pending->chosen(std::move(folder));
    } catch (...) {
        // Nothing may unwind into GTK; a switch that failed is just not made.
    }
}

void closeVideo(GtkWidget* window) {
    gtk_window_destroy(GTK_WINDOW(window));
}

// A video window kept see-through until its player knows whether it can play
// the file (the player opens it only once the window is mapped): a window
// that would only show an error is closed unseen.
struct PendingVideo {
    GtkWindow* window; // owned by GTK until destroyed
    std::function<void(bool shown)> shown;
    bool answered = false;
};

void answer(PendingVideo& pending, bool shown) {
    pending.answered = true;
    auto tell = std::move(pending.shown);
    if (shown) {
        gtk_widget_set_opacity(GTK_WIDGET(pending.window), 1.0);
    } else {
        // Frees `pending` with the window's stream.
        gtk_window_destroy(pending.window);
    }
    if (!tell)
        return;
    try {
        tell(shown);
    } catch (...) {
        // The page not hearing of it is no reason to unwind into GTK.
    }
}

void videoStreamChanged(GtkMediaStream* stream, GParamSpec*, gpointer data) {
    auto& pending = *static_cast<PendingVideo*>(data);
    if (pending.answered)
        return;
    if (gtk_media_stream_get_error(stream))
        answer(pending, false);
    else if (gtk_media_stream_is_prepared(stream))
        answer(pending, true);
}

} // namespace

GtkDesktop::GtkDesktop(GtkApplication* application, std::string applicationId)
    : application_(glib::GRef<GtkApplication>::share(application)),
      applicationId_(std::move(applicationId)) {}

GtkDesktop::~GtkDesktop() {
#ifdef KOVA_HAVE_FEEDBACK
    if (feedbackReady_)
        lfb_uninit();
#endif
}

bool GtkDesktop::presentVideo(FileDescriptor video, const std::string& path,
                              std::function<void(bool shown)> shown) {
    GtkWindow* parent = gtk_application_get_active_window(application_.get());
    if (!parent)
        return false;
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Kova");
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);

    // The player opens the checked file through its descriptor, which the
    // window keeps open as long as it lives; a link swapped in at the path
    // meanwhile changes nothing. Only without /proc does it open the path.
    const std::string self = "/proc/self/fd/" + std::to_string(video.get());
    const bool byDescriptor = ::access(self.c_str(), R_OK) == 0;
    GtkWidget* player = gtk_video_new_for_filename(byDescriptor ? self.c_str() : path.c_str());
    g_object_set_data_full(G_OBJECT(window), "kova-video-file",
                           new FileDescriptor(std::move(video)),
                           [](gpointer file) { delete static_cast<FileDescriptor*>(file); });
    // GtkVideo starts an autoplaying stream only once it is mapped, so the
    // picture never runs before its window is on screen.
    gtk_video_set_autoplay(GTK_VIDEO(player), TRUE);
    gtk_window_set_child(GTK_WINDOW(window), player);

    // Full screen has no title bar: Escape leaves.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             [](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
                                 closeVideo(widget);
                                 return TRUE;
                             },
                             nullptr, nullptr)));
    gtk_widget_add_controller(window, keys);

    gtk_widget_set_opacity(window, 0.0);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    GtkMediaStream* stream = gtk_video_get_media_stream(GTK_VIDEO(player));
    if (!stream) {
        PendingVideo nothing{GTK_WINDOW(window), std::move(shown)};
        answer(nothing, false);
        return true;
    }
    auto* pending = new PendingVideo{GTK_WINDOW(window), std::move(shown)};
    g_signal_connect_data(
        stream, "notify", G_CALLBACK(videoStreamChanged), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingVideo*>(data); },
        GConnectFlags(0));
    videoStreamChanged(stream, nullptr, pending);
    return true;
}

void GtkDesktop::haptic() {
#ifdef KOVA_HAVE_FEEDBACK
    if (!feedbackTried_) {
        feedbackTried_ = true;
        feedbackReady_ = lfb_init(applicationId_.c_str(), nullptr);
    }
    if (!feedbackReady_)
        return;
    auto event = glib::adoptRef(lfb_event_new("button-pressed"));
    // Without feedbackd on the bus the call fails; a tap that cannot be felt
    // is not worth a message.
    lfb_event_trigger_feedback_async(
        event.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            lfb_event_trigger_feedback_finish(LFB_EVENT(source), result, nullptr);
        },
        nullptr);
#endif
}

std::vector<std::string> settingsCommand(const std::string& applicationId) {
    glib::GUnique<char> program(g_find_program_in_path("gnome-control-center"));
    if (!program)
        return {};
    return {program.get(), "applications", applicationId};
}

void GtkDesktop::openSettings() {
    std::vector<std::string> command = settingsCommand(applicationId_);
    if (command.empty())
        return;
    std::vector<char*> argv;
    for (auto& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr,
                  nullptr, nullptr);
}

bool hasVibrationMotor(const std::string& inputClass, const std::string& udevData) {
    std::error_code ec;
    for (const auto& device : std::filesystem::directory_iterator(inputClass, ec)) {
        // Event devices name their character device as "major:minor".
        if (!device.path().filename().string().starts_with("event"))
            continue;
        std::ifstream number(device.path() / "dev");
        std::string majorMinor;
        if (!std::getline(number, majorMinor) || majorMinor.empty())
            continue;
        std::ifstream properties(udevData + "/c" + majorMinor);
        for (std::string line; std::getline(properties, line);) {
            if (line == "E:FEEDBACKD_TYPE=vibra")
                return true;
        }
    }
    return false;
}

bool GtkDesktop::canVibrate() const {
#ifdef KOVA_HAVE_FEEDBACK
    if (!vibrates_)
        vibrates_ = hasVibrationMotor();
    return *vibrates_;
#else
    return false;
#endif
}

bool GtkDesktop::canOpenSettings() const {
    return !settingsCommand(applicationId_).empty();
}

void GtkDesktop::quit() {
    // Each window closes as with its close button, keeping what it keeps on
    // closing; the application ends with its last window.
    std::vector<glib::GRef<GtkWindow>> windows;
    for (GList* item = gtk_application_get_windows(application_.get()); item; item = item->next)
        windows.push_back(glib::GRef<GtkWindow>::share(GTK_WINDOW(item->data)));
    for (const auto& window : windows)
        gtk_window_close(window.get());
}

bool GtkDesktop::pickFiles(std::function<void(std::vector<std::string>)> picked) {
    GtkWindow* parent = gtk_application_get_active_window(application_.get());
    if (!parent)
        return false;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Import audio and video", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Import", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, TRUE);

    std::vector<std::string_view> allExtensions(audioExt.begin(), audioExt.end());
    allExtensions.insert(allExtensions.end(), videoExt.begin(), videoExt.end());
    auto all = mediaFilter("Audio and video", "", allExtensions);
    gtk_file_chooser_add_filter(files, all.get());
    gtk_file_chooser_add_filter(files, mediaFilter("Audio", "audio/", audioExt).get());
    gtk_file_chooser_add_filter(files, mediaFilter("Video", "video/", videoExt).get());
    gtk_file_chooser_set_filter(files, all.get());

    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The chooser keeps its creation reference until pickAnswered takes it back.
    g_signal_connect(chooser, "response", G_CALLBACK(pickAnswered),
                     new PendingPick{std::move(picked)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
}

bool GtkDesktop::chooseFolder(std::function<void(std::string)> chosen) {
    GtkWindow* parent = gtk_application_get_active_window(application_.get());
    if (!parent)
        return false;
    // Portal-backed where the desktop offers one (a sandbox, or GDK_DEBUG=portals).
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choose the library folder", parent,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(choiceAnswered),
                     new PendingChoice{std::move(chosen)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
}

} // namespace kova::gtk
