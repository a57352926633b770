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
        GtkWindow* window = gtk_application_get_active_window(application_.get());
        cookie_ =
            gtk_application_inhibit(application_.get(), window,
                                    GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_SUSPEND |
                                                               GTK_APPLICATION_INHIBIT_IDLE),
                                    reason_.c_str());
        // The GTK portal backend refuses everything but idle; an idle session
        // is what starts automatic suspend, so that much still helps.
        if (cookie_ == 0)
            cookie_ = gtk_application_inhibit(application_.get(), window,
                                              GTK_APPLICATION_INHIBIT_IDLE, reason_.c_str());
        // Without a session manager or portal both yield 0; playback goes on.
    } else if (cookie_ != 0) {
        gtk_application_uninhibit(application_.get(), cookie_);
        cookie_ = 0;
    }
}

} // namespace kova::gtk
