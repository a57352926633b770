// The floor of the start-up comparison: a bare GTK window with a WebKitGTK web
// view loading a page, and nothing else. When the page's first script posts
// the time (Date.now()) on the channel "floor", it prints that time and its
// resident memory in KiB, and goes on running (so that its web process can be
// measured too) until it is killed. Driven by bench/compare_startup.sh.
//
//   floor_startup PAGE.html

#include "platform/glib/GRef.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(4096, '\n');
    }
    return 0;
}

void posted(WebKitUserContentManager*, JSCValue* value, gpointer) {
    kova::glib::GUnique<char> text(jsc_value_to_string(value));
    std::printf("%s %ld\n", text ? text.get() : "0", residentKiB());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_startup PAGE.html\n");
        return 2;
    }
    gtk_init();
    auto content = kova::glib::adoptRef(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content.get(), "floor", nullptr);
    g_signal_connect(content.get(), "script-message-received::floor", G_CALLBACK(posted), nullptr);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 860);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    gtk_window_set_child(GTK_WINDOW(window), view);

    // Loading first and showing the window once the loop is idle lets the web
    // process start while the window sets up its drawing, as Kova does: the
    // floor is the quickest bare start, not a slower one.
    kova::glib::GUnique<char> uri(g_filename_to_uri(argv[1], nullptr, nullptr));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.get());
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer window) -> gboolean {
            gtk_window_present(GTK_WINDOW(window));
            return G_SOURCE_REMOVE;
        },
        window, nullptr);
    for (;;)
        g_main_context_iteration(nullptr, TRUE);
}
