#pragma once

#include "platform/api/FolderWatcher.h"
#include "platform/api/Timers.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kova {

// Keeps the page's picture of the library current while files come and go.
// Every visible folder of the library is watched; a change of a visible
// entry asks for a rescan, debounced so that a burst of changes (a copy of a
// thousand files) gives one rescan once it has settled, and rescans never come
// closer than a minimum gap. Changes of hidden entries (".thumbs" among them)
// are ignored, and hidden folders are never watched.
//
// Watches follow the rescans: each walk of the library reports the folders it
// is about to read, new ones get a watch before they are read (so nothing that
// changes after the read goes unseen), and the folders the walk no longer met
// lose theirs. When the system's limit of watches is reached, that is said
// once, and the library is rescanned periodically for as long as a folder
// goes without a watch.
class LibraryWatch {
  public:
    struct Timing {
        // Quiet time that ends a burst of changes.
        double settle = 0.25;
        // A burst that keeps going still gets a rescan this long after it began.
        double longestWait = 10.0;
        // Least time from one rescan to the next.
        double minimumGap = 1.0;
        // Rescans while some folder has no watch.
        double fallbackInterval = 60.0;
    };
    using Rescan = std::function<void()>;
    using Notice = std::function<void(std::string_view message)>;

    // `rescan` runs the rescan (whose walk reports back here); `notice` tells
    // people about the fallback. The watcher and the timers outlive this.
    LibraryWatch(platform::FolderWatcher& watcher, platform::Timers& timers, Rescan rescan,
                 Notice notice, Timing timing);
    ~LibraryWatch();
    LibraryWatch(const LibraryWatch&) = delete;
    LibraryWatch& operator=(const LibraryWatch&) = delete;

    // A walk of the library: the folders it reads, each before reading it.
    void beginWalk();
    void folderMet(const std::string& path);
    void endWalk();

    // The library folder is another one now: every watch ends, and the next
    // walk starts over.
    void clear();

    std::size_t watchCount() const { return pathOf_.size(); }
    // True while rescans come periodically because some folder has no watch.
    bool fallingBack() const { return bool(fallback_); }

    // The message said once when the limit of watches is reached.
    static constexpr std::string_view limitNotice =
        "the system's limit of folder watches (fs.inotify.max_user_watches) is reached; "
        "the library is checked for changes every minute instead";

  private:
    void changed(const std::vector<platform::FolderWatcher::Change>& changes);
    void forget(platform::FolderWatcher::WatchId watch);
    void scheduleRescan();
    void rescanDue();
    void rescanNow();

    platform::FolderWatcher& watcher_;
    platform::Timers& timers_;
    Rescan rescan_;
    Notice notice_;
    Timing timing_;

    std::unordered_map<std::string, platform::FolderWatcher::WatchId> watchOf_;
    std::unordered_map<platform::FolderWatcher::WatchId, std::string> pathOf_;
    // Folders met by the walk under way.
    std::unordered_set<std::string> met_;
    bool walking_ = false;
    bool limitReached_ = false; // in the walk under way
    bool limitNoticed_ = false;

    std::unique_ptr<platform::Timer> settle_;
    std::unique_ptr<platform::Timer> deadline_;
    std::unique_ptr<platform::Timer> gap_;
    bool dueAfterGap_ = false;
    std::unique_ptr<platform::Timer> fallback_;
};

} // namespace kova
