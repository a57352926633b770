#pragma once

#include "base/Json.h"
#include "platform/api/MainQueue.h"
#include "platform/api/WebHost.h"

#include <memory>
#include <string>

namespace kova {

// The native side's one way into the page: scripts run in the page's main
// frame on later turns of the main loop, in the order they were asked for;
// events handed to `KovaUI.onNative`; the state push. The web view is held
// weakly, and nothing is sent once it or the channel is gone. Every script
// guards itself, so that it is harmless before the page has defined the
// objects it uses.
class PageChannel : public std::enable_shared_from_this<PageChannel> {
  public:
    static std::shared_ptr<PageChannel> create(platform::MainQueue& queue);

    void setWeb(std::weak_ptr<platform::WebHost> web);
    // True while a web view shows (or is loading) a page.
    bool hasPage() const;

    void evaluate(std::string script);
    // `{"type": ...}` to KovaUI.onNative, as JSON text.
    void send(const JsonValue& event);
    // The same for an event already written as JSON text, handed over as a
    // single-quoted ASCII script string (scriptString): the way a large event
    // (the scan) reaches the page soonest; it parses to the same event.
    void sendText(const std::string& eventJson);
    // The script every later load of the page starts with.
    void setStartScript(const std::string& script);
    // The state object into `window.__KOVA.state`, then the state event
    // (the state's members, `extras`, and type "state") to KovaUI.onNative.
    // A push that directly follows another one still waiting to run replaces
    // it: during a burst of messages the page gets the newest state once,
    // not one script per message.
    void pushState(const JsonValue& state, const JsonObject& extras = {});

  private:
    explicit PageChannel(platform::MainQueue& queue) : queue_(queue) {}

    platform::MainQueue& queue_;
    std::weak_ptr<platform::WebHost> web_;
    // The script of the last queued state push while nothing was queued after it.
    std::weak_ptr<std::string> waitingPush_;
};

} // namespace kova
