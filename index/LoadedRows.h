#pragma once

#include "platform/api/MetadataStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The hash LoadedRows finds paths by.
std::uint64_t pathHash(std::string_view path);

// The rows of one load as a start looks at them, made on the store's thread
// while the library is walked: a flat table that finds a file's row by the
// hash of its path, with its size and time beside it, and the item of each
// row written ahead. A start where nothing changed then compares and sends
// what is known without going through the rows' map or writing items on the
// main loop.
class LoadedRows {
  public:
    struct Row {
        std::uint64_t pathHash = 0;
        platform::FileStamp stamp;
        const platform::FileRow* row = nullptr;
        // The item ahead: the length of its picture's name in one byte, the
        // name (the file's own picture, or its folder's), then the members.
        std::uint32_t itemAt = 0;
        std::uint32_t itemSize = 0;
        // The place of the file's folder among the loaded folders; noFolder
        // when it has no row.
        std::uint32_t folder = noFolder;
    };
    static constexpr std::uint32_t noFolder = UINT32_MAX;

    // Keeps the rows of `stored` below `folder` (the others go) and makes the
    // table and the items; the rows must keep their addresses afterwards.
    // Nothing is thrown: without memory for them, there are none.
    void prepare(std::string_view folder, platform::StoredIndex& stored) noexcept;

    // Whether the table was made (otherwise look in the rows' map).
    bool ready() const { return ready_; }

    // The row of the file whose path has the hash `hash` (pathHash), or
    // none. Two files of one library that share the 64-bit hash of their
    // paths are not met in practice, and the caller compares the size and
    // time as well.
    const Row* find(std::uint64_t hash) const;

    // The hash of `path`, its place in the table brought near the processor
    // for a find that follows: files are looked up in another order than the
    // rows were made.
    std::uint64_t prefetch(std::string_view path) const {
        const std::uint64_t hash = pathHash(path);
        if (ready_)
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
        return hash;
    }

    // The picture and the members of the item of a row at `itemAt` and of
    // `itemSize`; false once the items have been let go or when the row has
    // none.
    bool item(std::uint32_t itemAt, std::uint32_t itemSize, std::string_view& picture,
              std::string_view& members) const;
    // Asks for the item's text to be brought near the processor: the items
    // are read in another order than they were written.
    void prefetch(std::uint32_t itemAt) const {
        if (itemAt < items_.size())
            __builtin_prefetch(items_.data() + itemAt);
    }

    // The table serves the first run after the load only: the rows change
    // after it. Rows found stay, with their items.
    void dropTable();

    // Items made ahead may show a folder's old picture.
    void dropItems();

    // The loaded folders, by place: a start notes the folders of known files
    // by it instead of by their paths.
    std::size_t folderCount() const { return folders_.size(); }
    std::string_view folder(std::uint32_t place) const { return folders_[place]; }

  private:
    std::vector<Row> rows_;
    std::vector<std::uint32_t> slots_; // a power of two; 0 free, else a row's place + 1
    std::string items_;
    std::vector<std::string> folders_;
    bool ready_ = false;
};

} // namespace kova
