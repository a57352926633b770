#include "bridge/LibraryWatch.h"

#include <utility>

namespace kova {

using platform::FolderWatcher;

LibraryWatch::LibraryWatch(FolderWatcher& watcher, platform::Timers& timers, Rescan rescan,
                           Notice notice, Timing timing)
    : watcher_(watcher), timers_(timers), rescan_(std::move(rescan)), notice_(std::move(notice)),
      timing_(timing) {
    // The timers belong to this object and the listener is taken back when it
    // goes, so their callbacks never outlive it.
    watcher_.setListener(
        [this](const std::vector<FolderWatcher::Change>& changes) { changed(changes); });
}

LibraryWatch::~LibraryWatch() {
    watcher_.setListener({});
    for (const auto& [watch, path] : pathOf_)
        watcher_.unwatch(watch);
}

void LibraryWatch::beginWalk() {
    walking_ = true;
    limitReached_ = false;
    met_.clear();
}

void LibraryWatch::folderMet(const std::string& path) {
    if (!walking_)
        return;
    met_.insert(path);
    if (watchOf_.contains(path) || limitReached_)
        return;
    const FolderWatcher::WatchResult result = watcher_.watch(path);
    if (const auto* watch = std::get_if<FolderWatcher::WatchId>(&result)) {
        // A folder renamed since its watch began keeps its watch under the new path.
        if (const auto known = pathOf_.find(*watch); known != pathOf_.end())
            watchOf_.erase(known->second);
        pathOf_[*watch] = path;
        watchOf_[path] = *watch;
        return;
    }
    if (std::get<FolderWatcher::WatchFailure>(result) != FolderWatcher::WatchFailure::Limit)
        return; // gone meanwhile, or unreadable: the next walk tries again
    limitReached_ = true;
    if (!limitNoticed_) {
        limitNoticed_ = true;
        if (notice_)
            notice_(limitNotice);
    }
}

void LibraryWatch::endWalk() {
    if (!walking_)
        return;
    walking_ = false;
    for (auto it = watchOf_.begin(); it != watchOf_.end();) {
        if (met_.contains(it->first)) {
            ++it;
            continue;
        }
        watcher_.unwatch(it->second);
        pathOf_.erase(it->second);
        it = watchOf_.erase(it);
    }
    met_.clear();
    if (limitReached_ && !fallback_)
        fallback_ = timers_.repeating(timing_.fallbackInterval, [this] { rescanDue(); });
    else if (!limitReached_)
        fallback_.reset();
}

void LibraryWatch::clear() {
    for (const auto& [watch, path] : pathOf_)
        watcher_.unwatch(watch);
    pathOf_.clear();
    watchOf_.clear();
    met_.clear();
    walking_ = false;
    settle_.reset();
    deadline_.reset();
    dueAfterGap_ = false;
    fallback_.reset();
}

void LibraryWatch::changed(const std::vector<FolderWatcher::Change>& changes) {
    bool relevant = false;
    for (const auto& change : changes) {
        switch (change.kind) {
        case FolderWatcher::ChangeKind::Entry:
            // Hidden entries are in no listing: the thumbnail cache, editors'
            // and downloaders' temporary files.
            if (!change.name.empty() && change.name[0] != '.')
                relevant = true;
            break;
        case FolderWatcher::ChangeKind::FolderGone:
            // The end of a watch this object ended itself says nothing new. A
            // folder moved away may still be watched, under a path that is no
            // more: the next walk watches it again where it now is.
            if (pathOf_.contains(change.watch)) {
                watcher_.unwatch(change.watch);
                forget(change.watch);
                relevant = true;
            }
            break;
        case FolderWatcher::ChangeKind::Overflow:
            relevant = true;
            break;
        }
    }
    if (relevant)
        scheduleRescan();
}

void LibraryWatch::forget(FolderWatcher::WatchId watch) {
    if (const auto it = pathOf_.find(watch); it != pathOf_.end()) {
        watchOf_.erase(it->second);
        pathOf_.erase(it);
    }
}

void LibraryWatch::scheduleRescan() {
    settle_ = timers_.oneShot(timing_.settle, [this] { rescanDue(); });
    if (!deadline_)
        deadline_ = timers_.oneShot(timing_.longestWait, [this] { rescanDue(); });
}

void LibraryWatch::rescanDue() {
    if (gap_) {
        dueAfterGap_ = true;
        return;
    }
    rescanNow();
}

void LibraryWatch::rescanNow() {
    settle_.reset();
    deadline_.reset();
    dueAfterGap_ = false;
    gap_ = timers_.oneShot(timing_.minimumGap, [this] {
        gap_.reset();
        if (dueAfterGap_)
            rescanNow();
    });
    if (rescan_)
        rescan_();
}

} // namespace kova
