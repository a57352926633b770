#pragma once

#include <string>

namespace kova::platform {

// The web view that shows the page, as the bridge sees it. The bridge holds it
// weakly: an expired pointer means the web view is gone.
class WebHost {
  public:
    virtual ~WebHost() = default;
    // True once the web view has begun loading a page (it has a current URL).
    virtual bool hasPage() const = 0;
    // Runs the script in the page's main frame; results and errors are ignored.
    virtual void evaluate(const std::string& script) = 0;
    // The script run at document start of every later load of the page,
    // in place of the one before.
    virtual void setStartScript(const std::string& script) = 0;
};

} // namespace kova::platform
