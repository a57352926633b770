#pragma once

#include "base/FileDescriptor.h"
#include "platform/api/FolderWatcher.h"

#include <glib.h>

namespace kova::inotify {

// Folder watches through one inotify descriptor of the kernel, read on the
// default GLib main context. inotify directly rather than GIO's file
// monitors: a watch that fails for the kernel's limit says so (GIO quietly
// falls back to polling each such folder), a watch costs no object of its own
// for each of thousands of folders, and all changes that have arrived are read
// and handed over in one batch per turn of the loop.
class InotifyFolderWatcher final : public platform::FolderWatcher {
  public:
    InotifyFolderWatcher();
    ~InotifyFolderWatcher() override;
    InotifyFolderWatcher(const InotifyFolderWatcher&) = delete;
    InotifyFolderWatcher& operator=(const InotifyFolderWatcher&) = delete;

    // False when the kernel gave no inotify descriptor; every watch fails then.
    bool available() const { return bool(fd_); }

    void setListener(Listener listener) override;
    WatchResult watch(const std::string& folder) override;
    void unwatch(WatchId watch) override;

  private:
    static gboolean readable(gint fd, GIOCondition condition, gpointer self);
    void readChanges();

    FileDescriptor fd_;
    guint source_ = 0;
    Listener listener_;
};

} // namespace kova::inotify
