#pragma once

#include "platform/api/SchemeTask.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>

namespace kova::gtk {

// What answers the page's kova requests. `start` gets every new request and
// must answer it, now or later; `stop` hears that the page gave one up.
struct SchemeHandlerCalls {
    std::function<void(std::shared_ptr<platform::SchemeTask>)> start;
    std::function<void(const platform::SchemeTask&)> stop;
};

// Registers the scheme "kova" on the web context. The calls are kept for the
// life of the context.
void registerKovaScheme(WebKitWebContext* context, SchemeHandlerCalls calls);

} // namespace kova::gtk
