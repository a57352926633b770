#include "platform/headless/HeadlessDesktop.h"

namespace kova::headless {

bool HeadlessDesktop::presentVideo(const std::string& path) {
    write_(JsonObject{{"present", path}});
    return true;
}

void HeadlessDesktop::haptic() {
    write_(JsonObject{{"haptic", true}});
}

void HeadlessDesktop::openSettings() {
    write_(JsonObject{{"settings", true}});
}

bool HeadlessDesktop::pickFiles(std::function<void(std::vector<std::string>)> picked) {
    pick_ = std::move(picked);
    write_(JsonObject{{"picker", true}});
    return true;
}

bool HeadlessDesktop::chooseFolder(std::function<void(std::string)> chosen) {
    choose_ = std::move(chosen);
    write_(JsonObject{{"folderChooser", true}});
    return true;
}

} // namespace kova::headless
