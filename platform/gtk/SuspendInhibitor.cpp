#include "platform/gtk/SuspendInhibitor.h"

namespace kova::gtk {

SuspendInhibitor::SuspendInhibitor(GtkApplication* application, std::string reason)
    : application_(glib::GRef<GtkApplication>::share(application)), reason_(std::move(reason)) {}

SuspendInhibitor::~SuspendInhibitor() {
    setPlaying(false);
}

void SuspendInhibitor::setPlaying(bool playing) {
    if (playing == playing_)
        return;
    playing_ = playing;
    if (playing) {
        // Without a session manager this yields 0 and playback goes on as is.
        cookie_ = gtk_application_inhibit(
            application_.get(), gtk_application_get_active_window(application_.get()),
            GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_SUSPEND |
                                       GTK_APPLICATION_INHIBIT_IDLE),
            reason_.c_str());
    } else if (cookie_ != 0) {
        gtk_application_uninhibit(application_.get(), cookie_);
        cookie_ = 0;
    }
}

} // namespace kova::gtk
