#include "platform/inotify/InotifyFolderWatcher.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>

namespace kova::inotify {
namespace {

// What changes a listing: entries made, removed, renamed, finished writing or
// with new attributes (a new modification time). Writes in progress are not
// watched; the close after them is. Links in a folder's place are not followed.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

} // namespace

InotifyFolderWatcher::InotifyFolderWatcher() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_)
        source_ = g_unix_fd_add(fd_.get(), G_IO_IN, &InotifyFolderWatcher::readable, this);
}

InotifyFolderWatcher::~InotifyFolderWatcher() {
    if (source_)
        g_source_remove(source_);
}

void InotifyFolderWatcher::setListener(Listener listener) {
    listener_ = std::move(listener);
}

platform::FolderWatcher::WatchResult InotifyFolderWatcher::watch(const std::string& folder) {
    if (!fd_)
        return WatchFailure::Other;
    const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), watchMask);
    if (watch >= 0)
        return watch;
    return errno == ENOSPC ? WatchFailure::Limit : WatchFailure::Other;
}

void InotifyFolderWatcher::unwatch(WatchId watch) {
    // The kernel has ended the watch already when the folder went.
    if (fd_)
        ::inotify_rm_watch(fd_.get(), watch);
}

gboolean InotifyFolderWatcher::readable(gint, GIOCondition, gpointer self) {
    try {
        static_cast<InotifyFolderWatcher*>(self)->readChanges();
    } catch (...) {
        // A batch that cannot be handed over is lost; the next change still counts.
    }
    return G_SOURCE_CONTINUE;
}

void InotifyFolderWatcher::readChanges() {
    std::vector<Change> changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                changes.push_back({ChangeKind::Overflow, -1, {}});
            else if (event.mask & (IN_IGNORED | IN_MOVE_SELF))
                // A folder moved away keeps its watch in the kernel, but not its path.
                changes.push_back({ChangeKind::FolderGone, event.wd, {}});
            else if (event.len > 0)
                changes.push_back({ChangeKind::Entry, event.wd, std::string(name)});
        }
    }
    if (!changes.empty() && listener_)
        listener_(changes);
}

} // namespace kova::inotify
