#pragma once

#include "base/LibraryRoot.h"
#include "platform/api/AudioPlayer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kova {

// A queue item's file opened for playing, or why it cannot play.
struct OpenedItem {
    std::optional<platform::MediaFile> file;
    platform::PlayFailure failure = platform::PlayFailure::Missing; // without a file
};

// How the engine opens the files of queue items. It runs on the main loop, so
// it must never block, whatever lies at the path.
using ItemOpener = std::function<OpenedItem(const std::string& path)>;

// Opens the regular file at an absolute path: non-blocking, so that a named
// pipe or a device cannot hold up the main loop, and turned away unless fstat
// says it is a regular file with something in it.
OpenedItem openItemFile(const std::string& path);

// Opens queue items beneath the library folder: a path outside it, or a link
// on the way that leads out of it, is "outside library", like anything the
// page names that is not a file of the library. Without a library folder
// nothing opens. `currentRoot` gives the folder in use at each opening, for a
// library that may change while Kova runs.
ItemOpener libraryItemOpener(std::function<std::shared_ptr<const LibraryRoot>()> currentRoot);
ItemOpener libraryItemOpener(std::shared_ptr<const LibraryRoot> root);

} // namespace kova
