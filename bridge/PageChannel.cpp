/*
 * Turns each request into a task on the main queue that looks the web view up again when it runs,
 * not when it is queued. A state push leaves its script in a shared string owned by the queued
 * task, with waitingPush_ as a weak view of it, so a later push can rewrite the text in place.
 */
#include "bridge/PageChannel.h"

#include "base/WeakCallback.h"

namespace kova {

std::shared_ptr<PageChannel> PageChannel::create(platform::MainQueue& queue) {
    return std::shared_ptr<PageChannel>(new PageChannel(queue));
}

void PageChannel::setWeb(std::weak_ptr<platform::WebHost> web) {
    web_ = std::move(web);
}

bool PageChannel::hasPage() const {
    const auto web = web_.lock();
    return web && web->hasPage();
}

void PageChannel::evaluate(std::string script) {
    // Ends merging: a later push must queue behind this script, not slip its newer state into a
    // task ahead of it.
    waitingPush_.reset();
    queue_.post(whileAlive(weak_from_this(), [script = std::move(script)](PageChannel& self) {
        if (const auto web = self.web_.lock())
            web->evaluate(script);
    }));
}

void PageChannel::send(const JsonValue& event) {
    evaluate("window.KovaUI && window.KovaUI.onNative(" +
             jsQuote(withoutLineSeparators(jsonText(event))) + ")");
}

void PageChannel::sendText(const std::string& eventJson) {
    evaluate("window.KovaUI && window.KovaUI.onNative(" + scriptString(eventJson) + ")");
}

void PageChannel::setStartScript(const std::string& script) {
    if (const auto web = web_.lock())
        web->setStartScript(script);
}

void PageChannel::pushState(const JsonValue& state, const JsonObject& extras) {
    JsonObject event;
    if (const auto* members = state.if_object())
        event = *members;
    for (const auto& [key, value] : extras)
        event[key] = value;
    // Set last, so that neither the state nor extras can override the type.
    event["type"] = "state";
    std::string script = "window.__KOVA && (window.__KOVA.state = ";
    script += jsQuote(withoutLineSeparators(jsonText(state)));
    script += "); if (window.KovaUI) { window.KovaUI.onNative(";
    script += jsQuote(withoutLineSeparators(jsonText(event)));
    script += "); }";
    if (const auto waiting = waitingPush_.lock()) {
        *waiting = std::move(script);
        return;
    }
    auto queued = std::make_shared<std::string>(std::move(script));
    waitingPush_ = queued;
    queue_.post(whileAlive(weak_from_this(), [queued](PageChannel& self) {
        // After an evaluate and another push, waitingPush_ may already name a newer task's string,
        // which must stay open for merging.
        if (self.waitingPush_.lock() == queued)
            self.waitingPush_.reset();
        if (const auto web = self.web_.lock())
            web->evaluate(*queued);
    }));
}

} // namespace kova
