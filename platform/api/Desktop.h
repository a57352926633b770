#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kova::platform {

// Small native services of the desktop the bridge asks for on behalf of the page.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows the file in a full-screen native video player on top of the active
    // window, playing once shown. False when there is no window to show it on.
    virtual bool presentVideo(const std::string& path) = 0;
    virtual void haptic() = 0;
    virtual void openSettings() = 0;
    // Shows the file picker for audio and video files (multiple selection).
    // `picked` runs on the main loop with the chosen files in order, and only
    // when at least one was picked. False when there is no window to show it on.
    virtual bool pickFiles(std::function<void(std::vector<std::string>)> picked) = 0;
    // Shows the folder chooser. `chosen` runs on the main loop with the chosen
    // folder, and only when one was chosen. False when there is no window to
    // show it on.
    virtual bool chooseFolder(std::function<void(std::string)> chosen) = 0;
};

} // namespace kova::platform
