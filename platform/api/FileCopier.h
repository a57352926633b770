#pragma once

#include "base/FileCopy.h"
#include "base/LibraryRoot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kova::platform {

// Copies files from outside into a folder of the library, off the main loop,
// one at a time in the order asked.
class FileCopier {
  public:
    struct Progress {
        std::int64_t done = 0;
        std::int64_t total = 0;
    };
    struct Request {
        // The file to copy; the copier opens it (regular files only).
        std::string source;
        // The copy goes directly into this folder.
        std::shared_ptr<const LibraryRoot> folder;
        // The names to try, in order (see copyIntoFolder). Called on the
        // copier's thread: it must only compute a name.
        std::function<std::string(unsigned number)> candidate;
        // On the main loop: once the source is open, then a few times a second
        // at most while the copy runs.
        std::function<void(Progress)> progress;
        // On the main loop, once, also after a cancellation.
        std::function<void(const CopyOutcome&, Progress)> done;
    };

    virtual ~FileCopier() = default;
    // Queues the copy; the number names it for cancel().
    virtual std::uint64_t copy(Request request) = 0;
    // Stops a queued or running copy: nothing of it remains, and its `done`
    // tells it was cancelled. No effect once it has ended.
    virtual void cancel(std::uint64_t copy) = 0;
};

} // namespace kova::platform
