#pragma once

#include "platform/api/Desktop.h"
#include "platform/headless/LineWriter.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kova::headless {

// The desktop services of the headless host, reported as lines: {"present":
// PATH}, {"haptic": true}, {"settings": true}, {"picker": true} and {"quit":
// true}; it offers haptics and settings, as it reports both. The
// picker's answer arrives later as a line of its own; until then the callback
// of the last request waits here.
class HeadlessDesktop final : public platform::Desktop {
  public:
    explicit HeadlessDesktop(LineWriter write) : write_(std::move(write)) {}

    bool presentVideo(const std::string& path, std::function<void(bool shown)> shown) override;
    void haptic() override;
    void openSettings() override;
    bool pickFiles(std::function<void(std::vector<std::string>)> picked) override;
    bool canVibrate() const override { return true; }
    bool canOpenSettings() const override { return true; }
    void quit() override;

    // The callback of the last picker request, handed out once.
    std::function<void(std::vector<std::string>)> takePick() { return std::exchange(pick_, {}); }

  private:
    LineWriter write_;
    std::function<void(std::vector<std::string>)> pick_;
};

} // namespace kova::headless
