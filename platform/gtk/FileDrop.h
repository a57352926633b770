#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace kova::gtk {

struct FileDropHandlers {
    // Files are being dragged over the widget (true), or left or dropped (false).
    std::function<void(bool over)> hovering;
    // The local paths of the files dropped, in order; never empty.
    std::function<void(std::vector<std::string> paths)> dropped;
};

// Takes files dragged from a file manager onto `widget` before anything inside
// it sees them, so that a web view never opens a dropped file as a page. The
// target belongs to the widget; it is returned for tests.
GtkDropTarget* attachFileDrop(GtkWidget* widget, FileDropHandlers handlers);

} // namespace kova::gtk
