#pragma once

#include "webext/PendingRead.h"

#include <functional>
#include <memory>
#include <string>

namespace kova::webext {

// The kova source element's way to the UI process's scheme handler. The
// element's reads happen on streaming threads, but messages to the UI process
// can only be sent, and their replies only arrive, on the web process's main
// thread: send() hands each request over to it, and the element waits on the
// returned PendingRead.
class MediaChannel {
  public:
    // Delivers a request from the main thread; completes `read` later, also on
    // the main thread.
    using Sender = std::function<void(const std::shared_ptr<PendingRead>& read)>;

    // Installs a sender of one's own (tests); on the main thread, before any
    // element reads. Without one, the channel the web-process extension
    // published is taken the first time it is needed.
    static void install(Sender sender);
    static bool isMainThread();
    // Sends a request for `url` with the Range header value `range`. Callable
    // from any thread; wait on the result from any thread but the main one.
    static std::shared_ptr<PendingRead> send(std::string url, std::string range);
};

} // namespace kova::webext
