#pragma once

#include "platform/api/WebHost.h"
#include "platform/headless/LineWriter.h"

#include <string>

namespace kova::headless {

// The web view of the headless host: every script the native side runs in the
// page goes out as a {"script": TEXT} line. It has a page once a {"load": true}
// line said the page began to load.
class HeadlessWebHost final : public platform::WebHost {
  public:
    explicit HeadlessWebHost(LineWriter write) : write_(std::move(write)) {}

    bool hasPage() const override { return pageLoading_; }
    void evaluate(const std::string& script) override;
    void setStartScript(const std::string& script) override { startScript_ = script; }
    // The page begins to load: the start script goes out as a {"userScript":
    // TEXT} line, to run before anything of the page.
    void beginLoading();

  private:
    LineWriter write_;
    std::string startScript_;
    bool pageLoading_ = false;
};

} // namespace kova::headless
