#pragma once

#include "platform/api/MetadataReader.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kova::platform {

// What the index keeps of one file.
struct FileRow {
    FileStamp stamp;
    MediaTags tags;

    bool operator==(const FileRow&) const = default;
};

struct StoredFile {
    std::string path;
    FileStamp stamp;
    MediaTags tags;
};

// What the store holds below one folder; the files by path, ready to use as
// they are.
struct StoredIndex {
    std::unordered_map<std::string, FileRow> files;
    std::vector<FolderArt> folders;
};

// Work on loaded rows that their user wants done before they reach the main
// loop (which may be busy meanwhile); it runs on the store's thread, must not
// throw, and the rows' addresses stay the same after it.
using PrepareLoad = std::function<void(StoredIndex&)>;

// One set of changes, written together.
struct IndexChanges {
    std::vector<StoredFile> files;      // added or replaced, by path
    std::vector<std::string> goneFiles; // paths
    std::vector<FolderArt> folders;     // added or replaced, by folder
    std::vector<std::string> goneFolders;

    bool empty() const {
        return files.empty() && goneFiles.empty() && folders.empty() && goneFolders.empty();
    }
};

// The metadata index on disk: a cache that may be lost at any time. It works
// on a thread of its own; writes are made in call order. Callbacks run on the
// main loop.
class MetadataStore {
  public:
    virtual ~MetadataStore() = default;
    // Everything stored for files and folders below `folder` (rows of other
    // folders are kept but not read), after `prepare` (when given) has
    // worked on it.
    virtual void load(std::string folder, PrepareLoad prepare,
                      std::function<void(StoredIndex)> done) = 0;
    virtual void write(IndexChanges changes) = 0;
    // Runs once every write asked for before it has been made.
    virtual void whenWritten(std::function<void()> done) = 0;
};

} // namespace kova::platform
