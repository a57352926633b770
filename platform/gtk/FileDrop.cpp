#include "platform/gtk/FileDrop.h"

#include "platform/glib/GRef.h"

namespace kova::gtk {
namespace {

void tell(FileDropHandlers& handlers, bool over) {
    if (!handlers.hovering)
        return;
    try {
        handlers.hovering(over);
    } catch (...) {
        // A drop zone that cannot show is no reason to unwind into GTK.
    }
}

GdkDragAction entered(GtkDropTarget*, double, double, gpointer data) {
    tell(*static_cast<FileDropHandlers*>(data), true);
    return GDK_ACTION_COPY;
}

void left(GtkDropTarget*, gpointer data) {
    tell(*static_cast<FileDropHandlers*>(data), false);
}

gboolean dropped(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
    auto& handlers = *static_cast<FileDropHandlers*>(data);
    tell(handlers, false);
    if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
        return FALSE;
    std::vector<std::string> paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    // The list is ours, its files stay the value's.
    glib::GUnique<GSList> files(list ? gdk_file_list_get_files(list) : nullptr);
    for (GSList* item = files.get(); item; item = item->next) {
        // Files without a local path (a phone over MTP, a remote share) cannot be copied here.
        glib::GUnique<char> path(g_file_get_path(G_FILE(item->data)));
        if (path)
            paths.emplace_back(path.get());
    }
    if (paths.empty() || !handlers.dropped)
        return FALSE;
    try {
        handlers.dropped(std::move(paths));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

} // namespace

GtkDropTarget* attachFileDrop(GtkWidget* widget, FileDropHandlers handlers) {
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    // Ahead of the web view, which would take the drop for a link to follow.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    auto* data = new FileDropHandlers(std::move(handlers));
    g_signal_connect(target, "enter", G_CALLBACK(entered), data);
    g_signal_connect(target, "leave", G_CALLBACK(left), data);
    g_signal_connect_data(
        target, "drop", G_CALLBACK(dropped), data,
        [](gpointer data, GClosure*) { delete static_cast<FileDropHandlers*>(data); },
        GConnectFlags(0));
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
    return target;
}

} // namespace kova::gtk
