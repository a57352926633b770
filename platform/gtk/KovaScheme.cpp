/*
 * Hands the page's kova requests to the caller's functions, each wrapped in a task that `start`
 * answers and `stop` hears about if the page gives it up.
 */
#include "platform/gtk/KovaScheme.h"

#include "platform/gtk/WebKitSchemeTask.h"

namespace kova::gtk {
namespace {

void answerRequest(WebKitURISchemeRequest* request, gpointer data) {
    const auto& calls = *static_cast<SchemeHandlerCalls*>(data);
    // The lambda holds its own copy of `stop`, so the task does not depend on `calls`.
    auto task = WebKitSchemeTask::create(
        request, [stop = calls.stop](const WebKitSchemeTask& task) { stop(task); });
    try {
        calls.start(std::move(task));
    } catch (...) {
        // Nothing unwinds into WebKit; an unanswered request fails in the page.
    }
}

} // namespace

void registerKovaScheme(WebKitWebContext* context, SchemeHandlerCalls calls) {
    webkit_web_context_register_uri_scheme(
        context, "kova", &answerRequest, new SchemeHandlerCalls(std::move(calls)),
        [](gpointer data) { delete static_cast<SchemeHandlerCalls*>(data); });
}

} // namespace kova::gtk
