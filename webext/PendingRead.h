#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glib/GRef.h"

namespace kova::webext {

// The UI process's answer to one range request, as the scheme handler gave it.
struct RangeReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    glib::GUnique<GBytes> body;

    // A header field, looked up without regard to the case of its name.
    std::optional<std::string> header(std::string_view name) const;
};

// One range request on its way to the UI process and back. The thread that
// sent it waits in wait(); the main thread completes it; any thread may
// cancel it.
class PendingRead {
  public:
    enum class Outcome { Answered, Cancelled, Failed };

    PendingRead(std::string url, std::string range)
        : url_(std::move(url)), range_(std::move(range)) {}

    const std::string& url() const { return url_; }
    // The Range header value, "bytes=first-last".
    const std::string& range() const { return range_; }

    // Blocks until the answer arrives, the request fails or cancel() is called.
    Outcome wait();
    // Unblocks wait() at once; an answer that comes later is dropped.
    void cancel();
    bool cancelled();
    // The answer, or nothing when the request could not be delivered. Only the
    // first completion or cancellation counts.
    void complete(std::optional<RangeReply> reply);
    // The reply once wait() gave Answered.
    RangeReply& reply() { return reply_; }

  private:
    const std::string url_;
    const std::string range_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> outcome_;
    RangeReply reply_;
};

} // namespace kova::webext
