/*
 * Turns the rows of a load into a hash table with open addressing and one long string of items
 * written ahead. prepare fills both in one pass, find probes the table by path hash, and item cuts
 * an item back into picture and members. The rows point into the caller's map of files, so its
 * elements must outlive them. Table and items are dropped separately, because items are still read
 * after the last look-up.
 */
#include "index/LoadedRows.h"

#include "base/Paths.h"
#include "index/MetaEvents.h"

#include <bit>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>

namespace kova {

std::uint64_t pathHash(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

void LoadedRows::prepare(std::string_view folder, platform::StoredIndex& stored) noexcept {
    // First, and unable to fail: rows of other folders never reach the index.
    std::erase_if(stored.files, [&](const auto& row) { return !textBelow(row.first, folder); });
    try {
        // Each folder's place and picture.
        std::unordered_map<std::string_view, std::pair<std::uint32_t, std::string_view>> folders;
        folders_.reserve(stored.folders.size());
        for (const auto& known : stored.folders) {
            if (folders.contains(known.folder))
                continue;
            // The size before the push is the place the folder is about to get. The views point
            // into stored.folders, which does not change during the loop.
            folders.emplace(known.folder, std::pair{static_cast<std::uint32_t>(folders_.size()),
                                                    std::string_view(known.art)});
            folders_.push_back(known.folder);
        }
        rows_.reserve(stored.files.size());
        // At most half the slots are ever used, so a probe always meets a free one and ends: 100
        // files give 202, rounded up to 256.
        slots_.assign(std::bit_ceil(stored.files.size() * 2 + 2), 0);
        // Most items are a title, an artist, an album and a duration.
        items_.reserve(stored.files.size() * 160);
        const std::size_t mask = slots_.size() - 1;
        for (const auto& [path, row] : stored.files) {
            Row entry{pathHash(path), row.stamp, &row};
            std::string_view picture = row.tags.art;
            if (const auto folder = folders.find(textBeforeLastSlash(path));
                folder != folders.end()) {
                entry.folder = folder->second.first;
                if (picture.empty())
                    picture = folder->second.second;
            }
            // A picture with a long name is no cover's; such a row's item is
            // written when it is sent.
            const std::size_t at = items_.size();
            // The length must fit in one byte and the offset in 32 bits. Otherwise itemSize stays
            // 0, which item() takes as none.
            if (picture.size() <= 255 && at < std::numeric_limits<std::uint32_t>::max() / 2) {
                items_ += static_cast<char>(picture.size());
                items_ += picture;
                appendMetaMembers(items_, row.tags);
                entry.itemAt = static_cast<std::uint32_t>(at);
                entry.itemSize = static_cast<std::uint32_t>(items_.size() - at);
            }
            std::size_t slot = entry.pathHash & mask;
            while (slots_[slot] != 0)
                slot = (slot + 1) & mask;
            rows_.push_back(entry);
            // Taken after the push, so the first row is stored as 1 and 0 keeps meaning free.
            slots_[slot] = static_cast<std::uint32_t>(rows_.size());
        }
        // Set last, so that find never walks a table left half made.
        ready_ = true;
    } catch (const std::bad_alloc&) {
        *this = {};
    }
}

const LoadedRows::Row* LoadedRows::find(std::uint64_t hash) const {
    if (!ready_)
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const Row& row = rows_[slots_[slot] - 1];
        if (row.pathHash == hash)
            return &row;
    }
    return nullptr;
}

bool LoadedRows::item(std::uint32_t itemAt, std::uint32_t itemSize, std::string_view& picture,
                      std::string_view& members) const {
    const std::size_t at = itemAt;
    const std::size_t size = itemSize;
    if (size == 0 || at + size > items_.size())
        return false;
    const std::string_view text(items_.data() + at, size);
    // Read as unsigned, since a length above 127 could come out negative. With a length of 4, the
    // picture is bytes 1 to 4 and the members start at 5.
    const std::size_t pictureSize = static_cast<unsigned char>(text[0]);
    picture = text.substr(1, pictureSize);
    members = text.substr(1 + pictureSize);
    return true;
}

void LoadedRows::dropTable() {
    slots_ = {};
    ready_ = false;
}

void LoadedRows::dropItems() {
    items_ = std::string();
}

} // namespace kova
