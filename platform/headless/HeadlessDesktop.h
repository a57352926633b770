#pragma once

#include "platform/api/Desktop.h"
#include "platform/headless/LineWriter.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kova::headless {

// The desktop services of the headless host, reported as lines: {"present":
// PATH}, {"haptic": true}, {"settings": true}, {"picker": true},
// {"folderChooser": true} and {"quit": true}; it offers haptics and settings,
// as it reports both. The picker's and the chooser's answers arrive later as
// lines of their own; until then the callback of the last request of each
// waits here.
class HeadlessDesktop final : public platform::Desktop {
  public:
    explicit HeadlessDesktop(LineWriter write) : write_(std::move(write)) {}

    bool presentVideo(FileDescriptor video, const std::string& path,
                      std::function<void(bool shown)> shown) override;
    void haptic() override;
    void openSettings() override;
    bool pickFiles(std::function<void(std::vector<std::string>)> picked) override;
    bool canVibrate() const override { return true; }
    bool canOpenSettings() const override { return true; }
    void quit() override;
    bool chooseFolder(std::function<void(std::string)> chosen) override;

    // The callback of the last picker request, handed out once.
    std::function<void(std::vector<std::string>)> takePick() { return std::exchange(pick_, {}); }
    // The callback of the last chooser request, handed out once.
    std::function<void(std::string)> takeChoice() { return std::exchange(choose_, {}); }

  private:
    LineWriter write_;
    std::function<void(std::vector<std::string>)> pick_;
    std::function<void(std::string)> choose_;
};

} // namespace kova::headless
