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

    // Where the web-process extension and the kova GStreamer plugin are.
    struct Modules {
        std::string extensionFolder;
        std::string pluginFolder;
    };
    // The module files those folders must hold.
    static constexpr const char* extensionFileName = "libkovawebext.so";
    static constexpr const char* pluginFileName = "libgstkova.so";

    // The build's modules when this program runs from the build folder and
    // they are there (<build>/webext and <build>/webext/gstreamer); otherwise
    // `installed`.
    static Modules findModules(const std::string& buildFolder, const Modules& installed);

    // Lets WebKit's media player hand kova URLs to GStreamer, and GStreamer
    // find the kova plugin in `pluginFolder` (in this process and the web
    // processes). Both read the environment when they start, so this must run
    // before any other thread does and before GStreamer is first used.
    static void prepareEnvironment(const std::string& pluginFolder);

    // Loads the extension into the context's web processes, lets them read
    // both module folders (read-only, inside their sandbox) and answers their
    // reads with `start`. Call before the context starts a web process.
    MediaRelay(WebKitWebContext* context, const Modules& modules, StartRequest start);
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
