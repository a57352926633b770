#pragma once

#include "platform/api/WebHost.h"
#include "platform/headless/LineWriter.h"

namespace kova::headless {

// The web view of the headless host: every script the native side runs in the
// page goes out as a {"script": TEXT} line. It has a page once a {"load": true}
// line said the page began to load.
class HeadlessWebHost final : public platform::WebHost {
  public:
    explicit HeadlessWebHost(LineWriter write) : write_(std::move(write)) {}

    bool hasPage() const override { return pageLoading_; }
    void evaluate(const std::string& script) override;
    void beginLoading() { pageLoading_ = true; }

  private:
    LineWriter write_;
    bool pageLoading_ = false;
};

} // namespace kova::headless
