#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kova::platform {

// Tells, on the main loop, when the entries of watched folders change. Each
// watch covers one folder's own entries, not those of its subfolders.
class FolderWatcher {
  public:
    using WatchId = int;

    enum class ChangeKind {
        // An entry of the folder was made, removed, renamed, written or had
        // its attributes changed.
        Entry,
        // The folder itself was removed or moved away; its watch has ended.
        FolderGone,
        // The system dropped changes: anything may have changed.
        Overflow,
    };
    struct Change {
        ChangeKind kind = ChangeKind::Entry;
        WatchId watch = -1;
        std::string name; // the entry's name, for ChangeKind::Entry
    };
    using Listener = std::function<void(const std::vector<Change>& changes)>;

    enum class WatchFailure {
        // The system's limit of watches is reached.
        Limit,
        // Missing, not a folder, not readable.
        Other,
    };
    using WatchResult = std::variant<WatchId, WatchFailure>;

    virtual ~FolderWatcher() = default;

    // Where changes go from now on; an empty listener drops them.
    virtual void setListener(Listener listener) = 0;
    // Starts watching the folder at an absolute path, without following a
    // link in its place. The same folder gives the same id for as long as it
    // is watched, also under a new path after a rename.
    virtual WatchResult watch(const std::string& folder) = 0;
    virtual void unwatch(WatchId watch) = 0;
};

} // namespace kova::platform
