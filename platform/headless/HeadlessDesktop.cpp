/*
 * Stands in for desktop services by writing each request as a JSON line. File and folder requests
 * also store their callback, which is taken later when the answer arrives.
 */
#include "platform/headless/HeadlessDesktop.h"

namespace kova::headless {

// The descriptor goes unused; only the path is reported, and `shown` may be empty.
bool HeadlessDesktop::presentVideo(FileDescriptor, const std::string& path,
                                   std::function<void(bool shown)> shown) {
    write_(JsonObject{{"present", path}});
    // Reported as shown: nothing here can tell otherwise.
    if (shown)
        shown(true);
    return true;
}

void HeadlessDesktop::haptic() {
    write_(JsonObject{{"haptic", true}});
}

void HeadlessDesktop::openSettings() {
    write_(JsonObject{{"settings", true}});
}

bool HeadlessDesktop::pickFiles(std::function<void(std::vector<std::string>)> picked) {
    // Stored before the line goes out, so an answer prompted by that line finds its callback
    // waiting.
    pick_ = std::move(picked);
    write_(JsonObject{{"picker", true}});
    return true;
}

void HeadlessDesktop::quit() {
    write_(JsonObject{{"quit", true}});
}

bool HeadlessDesktop::chooseFolder(std::function<void(std::string)> chosen) {
    choose_ = std::move(chosen);
    write_(JsonObject{{"folderChooser", true}});
    return true;
}

} // namespace kova::headless
