#pragma once

#include "platform/api/SchemeTask.h"
#include "platform/glib/GRef.h"

#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kova::gtk {

// One read of a page media element, as the relay passed it to the scheme
// handler and what the handler answered.
struct RelayedRead {
    std::string url;
    // The Range header value the element sent.
    std::string range;
    int status = 0;
    // Empty when the answer carried no Content-Range.
    std::string contentRange;
    std::size_t bodySize = 0;
};

// The UI-process side of page media elements playing kova URLs. WebKit's media
// player refuses custom schemes, so the web-process extension (webext/) gives
// GStreamer a source element for them that sends each byte-range read here as
// a user message; the relay hands it to the one scheme handler as a request
// with a Range header and sends back the handler's answer. The web process
// itself never gets access to the library folder.
class MediaRelay {
  public:
    using StartRequest = std::function<void(std::shared_ptr<platform::SchemeTask>)>;
    using Observer = std::function<void(const RelayedRead&)>;

    // The module file the extension folder must hold.
    static constexpr const char* moduleFileName = "libkovawebext.so";

    // Lets WebKit's media player hand kova URLs to GStreamer. The web process
    // reads it at its start, so this must run before the first web view
    // exists; the constructor calls it too.
    static void allowKovaMediaUrls();

    // The extension folder of the build when this program runs from the build
    // folder and the module is there; otherwise the installed one.
    static std::string extensionFolder(const std::string& buildFolder,
                                       const std::string& installedFolder);

    // Loads the extension from `extensionFolder` (readable, read-only, inside
    // the web process's sandbox) into the context's web processes and answers
    // their reads with `start`. Call before the context starts a web process.
    MediaRelay(WebKitWebContext* context, const std::string& extensionFolder, StartRequest start);
    ~MediaRelay();
    MediaRelay(const MediaRelay&) = delete;
    MediaRelay& operator=(const MediaRelay&) = delete;

    // Sees every answer sent back, on the main loop.
    void setObserver(Observer observer);

  private:
    static gboolean messageReceived(WebKitWebContext* context, WebKitUserMessage* message,
                                    gpointer self);
    void relay(WebKitUserMessage* message);

    glib::GRef<WebKitWebContext> context_;
    StartRequest start_;
    std::shared_ptr<Observer> observer_;
    gulong handlerId_ = 0;
};

} // namespace kova::gtk
