#pragma once

#include "platform/glib/GRef.h"

#include <gtk/gtk.h>

#include <string>

namespace kova::gtk {

// Keeps the session from suspending (or going idle) while something plays,
// through the desktop's session manager.
class SuspendInhibitor {
  public:
    SuspendInhibitor(GtkApplication* application, std::string reason);
    ~SuspendInhibitor();
    SuspendInhibitor(const SuspendInhibitor&) = delete;
    SuspendInhibitor& operator=(const SuspendInhibitor&) = delete;

    // Asks for the inhibition when playback starts and lifts it when it stops.
    // Repeated values change nothing, so a refused request is not retried
    // until playback starts again.
    void setPlaying(bool playing);
    bool inhibiting() const { return cookie_ != 0; }

  private:
    glib::GRef<GtkApplication> application_;
    std::string reason_;
    bool playing_ = false;
    guint cookie_ = 0;
};

} // namespace kova::gtk
