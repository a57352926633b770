#pragma once

#include "base/FileDescriptor.h"

#include <functional>
#include <string>
#include <vector>

namespace kova::platform {

// Small native services of the desktop the bridge asks for on behalf of the page.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows the video open at `video` (a checked regular file of the library,
    // found at `path`) in a full-screen native video player on top of the
    // active window, playing once shown. The player reads that very file, not
    // whatever the path names later. False when there is no window to show it
    // on. `shown` runs later on the main loop: true once the player shows the
    // video, false when it cannot play it (and shows nothing).
    virtual bool presentVideo(FileDescriptor video, const std::string& path,
                              std::function<void(bool shown)> shown) = 0;
    virtual void haptic() = 0;
    virtual void openSettings() = 0;
    // Shows the file picker for audio and video files (multiple selection).
    // `picked` runs on the main loop with the chosen files in order, and only
    // when at least one was picked. False when there is no window to show it on.
    virtual bool pickFiles(std::function<void(std::vector<std::string>)> picked) = 0;

    // What the page may offer: taps that can be felt, a settings page to
    // open. Neither, unless a desktop says so.
    virtual bool canVibrate() const { return false; }
    virtual bool canOpenSettings() const { return false; }
    // Ends the application, as closing its window does.
    virtual void quit() {}
    // Shows the folder chooser. `chosen` runs on the main loop with the chosen
    // folder, and only when one was chosen. False when there is no window to
    // show it on.
    virtual bool chooseFolder(std::function<void(std::string)> chosen) = 0;
};

} // namespace kova::platform
