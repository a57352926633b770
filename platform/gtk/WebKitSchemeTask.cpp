/*
 * Answers one WebKit scheme request and reports when it is abandoned. A weak reference clears
 * request_ when WebKit drops the request, and the accessors and `respond` test that pointer first.
 * answered_ separates a request that ended normally from one that was stopped, so a task leads
 * either to an accepted answer or to a stop, not both.
 */
#include "platform/gtk/WebKitSchemeTask.h"

#include "platform/glib/GRef.h"

#include <libsoup/soup.h>

namespace kova::gtk {

// The constructor is private, which rules out make_shared; a shared_ptr owner is needed for the
// weak_from_this() call in requestGone.
std::shared_ptr<WebKitSchemeTask> WebKitSchemeTask::create(WebKitURISchemeRequest* request,
                                                           StopHandler stopped) {
    return std::shared_ptr<WebKitSchemeTask>(new WebKitSchemeTask(request, std::move(stopped)));
}

WebKitSchemeTask::WebKitSchemeTask(WebKitURISchemeRequest* request, StopHandler stopped)
    : request_(request), stopped_(std::move(stopped)) {
    g_object_weak_ref(G_OBJECT(request_), &WebKitSchemeTask::requestGone, this);
}

WebKitSchemeTask::~WebKitSchemeTask() {
    // Without this, a request that outlives the task would later call requestGone with a dangling
    // pointer.
    if (request_)
        g_object_weak_unref(G_OBJECT(request_), &WebKitSchemeTask::requestGone, this);
}

void WebKitSchemeTask::requestGone(gpointer data, GObject*) {
    auto* task = static_cast<WebKitSchemeTask*>(data);
    // Cleared first, so that a stop handler calling url(), header() or respond() on the task meets
    // the null checks and not a dying request.
    task->request_ = nullptr;
    if (task->answered_)
        return;
    // The handler usually drops the task from inside the call; keep both the
    // task and the handler alive until it returns.
    auto self = task->weak_from_this().lock();
    // Moved to a local because dropping the task could otherwise destroy the handler while it
    // runs.
    auto stopped = std::move(task->stopped_);
    if (stopped)
        stopped(*task);
}

std::optional<std::string> WebKitSchemeTask::url() const {
    if (!request_)
        return std::nullopt;
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    if (!uri)
        return std::nullopt;
    return std::string(uri);
}

std::optional<std::string> WebKitSchemeTask::header(std::string_view name) const {
    if (!request_)
        return std::nullopt;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_);
    if (!headers)
        return std::nullopt;
    // Header names match without regard to case; the temporary string supplies the terminating
    // null that a string_view may lack.
    const char* value = soup_message_headers_get_one(headers, std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool WebKitSchemeTask::respond(int status, const std::string&, platform::HttpHeaders headers,
                               std::string body) {
    // Accepts one answer with a three-digit status: 99, 1000 or a second call returns false and
    // changes nothing.
    if (!request_ || answered_ || status < 100 || status > 999)
        return false;

    // The body moves into the bytes object, which frees it with the stream.
    auto* owned = new std::string(std::move(body));
    // data() is taken from the heap string after the move, so the pointer stays valid until the
    // bytes object deletes it.
    glib::GUnique<GBytes> bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = glib::adoptRef(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = glib::adoptRef(webkit_uri_scheme_response_new(stream.get(), size));

    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    // The page only sees the type given among the headers; the separate content
    // type setting only feeds WebKit's own sniffing.
    SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(fields, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    // The response takes ownership of `fields`, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), fields);

    // Set before finishing: if WebKit releases the request during the next call, requestGone then
    // sees an answered task and reports no stop.
    answered_ = true;
    webkit_uri_scheme_request_finish_with_response(request_, response.get());
    return true;
}

} // namespace kova::gtk
