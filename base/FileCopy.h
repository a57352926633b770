#pragma once

#include "base/LibraryRoot.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kova {

// Opens a file given from outside the library (a picked or opened file) for
// copying: non-blocking, so that a named pipe cannot hang the caller, and
// regular files only.
LibraryFile openSourceFile(const std::string& path);

enum class CopyState { Done, Failed, Cancelled };

struct CopyOutcome {
    CopyState state = CopyState::Failed;
    // The name the copy took in the folder; empty unless done.
    std::string name;
    // Why it failed (an errno value); 0 otherwise.
    int error = 0;
};

// Copies the regular file open at `source` (from its start, keeping its
// modification time) into the folder open at `folder`, under the first of
// candidate(0), candidate(1), ... that nothing in the folder uses; an empty
// candidate ends the search. The copy is written into an anonymous file
// (O_TMPFILE; where the file system has none, a hidden temporary name), made
// durable, and only then given its name, which never replaces anything
// (linkat, or renameat2 with RENAME_NOREPLACE): a crash, a kill or a full disk
// at any moment leaves no file under a name. Data moves in the kernel
// (reflink, copy_file_range) where the file systems allow. After every block,
// `keepGoing(bytesDone)` is asked; false cancels the copy.
CopyOutcome copyIntoFolder(int source, int folder,
                           const std::function<std::string(unsigned number)>& candidate,
                           const std::function<bool(std::int64_t bytesDone)>& keepGoing);

} // namespace kova
