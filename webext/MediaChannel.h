#pragma once

#include <webkit/webkit-web-process-extension.h>

#include "platform/glib/GRef.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova::webext {

// The UI process's answer to one range request, as the scheme handler gave it.
struct RangeReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    glib::GBytesPtr body;

    // A header field, looked up without regard to the case of its name.
    std::optional<std::string> header(std::string_view name) const;
};

// One range request on its way to the UI process and back. The thread that
// sent it waits in wait(); the web process's main thread completes it; any
// thread may cancel it.
class PendingRead {
  public:
    enum class Outcome { Answered, Cancelled, Failed };

    // Blocks until the answer arrives, the request fails or cancel() is called.
    Outcome wait();
    // Unblocks wait() at once; an answer that comes later is dropped.
    void cancel();
    // The reply once wait() gave Answered.
    RangeReply& reply() { return reply_; }

    void complete(std::optional<RangeReply> reply);
    GCancellable* cancellable() const { return cancellable_.get(); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> outcome_;
    RangeReply reply_;
    glib::GRef<GCancellable> cancellable_ = glib::adoptRef(g_cancellable_new());
};

// The web process's way to the UI process's kova scheme handler. Messages to
// the UI process can only be sent, and their replies only arrive, on the web
// process's main thread; send() hands the request over to it.
class MediaChannel {
  public:
    // Called once from the extension's initialize, on the main thread.
    static void install(WebKitWebProcessExtension* extension);
    static bool isMainThread();
    // Sends a request for `url` with the Range header value `range`. Callable
    // from any thread; wait on the result from any thread but the main one.
    static std::shared_ptr<PendingRead> send(std::string url, std::string range);
};

} // namespace kova::webext
