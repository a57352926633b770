#pragma once

#include "platform/api/SchemeTask.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>

namespace kova::gtk {

// One page request for a kova URL, answered through WebKit. The request is
// held weakly: WebKit lets go of it when the page stops the load, and that is
// the only sign of a stop WebKit gives, so it becomes the `stopped` call.
class WebKitSchemeTask final : public platform::SchemeTask,
                               public std::enable_shared_from_this<WebKitSchemeTask> {
  public:
    using StopHandler = std::function<void(const WebKitSchemeTask&)>;

    // `stopped` runs at most once, on the main loop, when WebKit gives the
    // request up before it was answered.
    static std::shared_ptr<WebKitSchemeTask> create(WebKitURISchemeRequest* request,
                                                    StopHandler stopped);
    ~WebKitSchemeTask() override;
    WebKitSchemeTask(const WebKitSchemeTask&) = delete;
    WebKitSchemeTask& operator=(const WebKitSchemeTask&) = delete;

    std::optional<std::string> url() const override;
    std::optional<std::string> header(std::string_view name) const override;
    // WebKit takes the response URL from the request; `responseUrl` is not used.
    bool respond(int status, const std::string& responseUrl, platform::HttpHeaders headers,
                 std::string body) override;

    bool answered() const { return answered_; }
    bool stopped() const { return request_ == nullptr && !answered_; }

  private:
    WebKitSchemeTask(WebKitURISchemeRequest* request, StopHandler stopped);
    static void requestGone(gpointer data, GObject* request);

    WebKitURISchemeRequest* request_; // weak
    StopHandler stopped_;
    bool answered_ = false;
};

} // namespace kova::gtk
