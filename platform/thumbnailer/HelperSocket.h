#pragma once

#include "base/FileDescriptor.h"
#include "platform/thumbnailer/HelperProtocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::thumbnailer {

// Sends one frame, with `fd` (when not -1) attached to its first byte.
// Never raises SIGPIPE; on a socket that would block it waits for room a
// moment at most. False when the peer is gone or does not read.
bool sendFrame(int socket, std::string_view frame, int fd = -1);

// One frame as received.
struct Received {
    Header header;
    std::string body;
    FileDescriptor fd; // the descriptor that came with it, if any
};

// Reads the next frame from a blocking socket (the helper's side). Nothing at
// the end of the stream or on anything that is not a frame.
std::optional<Received> receiveFrame(int socket);

// Gathers what a non-blocking socket delivers (the application's side) and
// cuts it into frames. Descriptors are never expected from the helper: one
// that comes is closed and makes the stream garbage.
class FrameReader {
  public:
    enum class Result { More, Ended, Garbage };
    // Reads all that is there now; the complete frames go to `frames`.
    Result readFrom(int socket, std::vector<Received>& frames);

  private:
    std::string buffer_;
};

} // namespace kova::thumbnailer
