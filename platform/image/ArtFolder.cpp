#include "platform/image/ArtFolder.h"

#include "base/AtomicFile.h"
#include "platform/image/CoverImage.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace kova::image {
namespace {

// Pictures of a few albums read side by side; larger pictures than album
// covers are hashed each time rather than held.
constexpr std::size_t recentPictures = 8;
constexpr std::size_t maxRecentBytes = 4 * 1024 * 1024;

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

ArtFolder::ArtFolder(std::string folder) : folder_(std::move(folder)) {}

std::string ArtFolder::fileOf(const std::string& hash, const char* extension) const {
    return folder_ + "/" + hash + extension;
}

std::string ArtFolder::hashOf(std::string_view picture) {
    if (picture.empty())
        return {};
    // The comparisons run outside the lock, on pictures that are shared and
    // never changed, so that reader threads do not wait for each other's
    // byte-for-byte looks at half-megabyte covers.
    std::vector<Recent> recent;
    {
        std::lock_guard lock(mutex_);
        recent.assign(recent_.begin(), recent_.end());
    }
    for (const auto& seen : recent) {
        if (*seen.picture == picture)
            return seen.hash;
    }
    std::string hash = contentHash(picture);
    if (hash.empty())
        return {};
    if (picture.size() > maxRecentBytes)
        return hash;
    auto kept = std::make_shared<const std::string>(picture);
    std::lock_guard lock(mutex_);
    recent_.push_front({std::move(kept), hash});
    if (recent_.size() > recentPictures)
        recent_.pop_back();
    return hash;
}

bool ArtFolder::has(const std::string& hash) {
    if (hash.empty() || folder_.empty())
        return false;
    {
        std::lock_guard lock(mutex_);
        if (stored_.contains(hash))
            return true;
    }
    if (!exists(fileOf(hash, ".jpg")))
        return false;
    std::lock_guard lock(mutex_);
    stored_.insert(hash);
    return true;
}

bool ArtFolder::make(const std::string& hash, std::string_view picture) {
    if (hash.empty() || folder_.empty())
        return false;
    {
        std::unique_lock lock(mutex_);
        // Two sources of one picture may come at once: the first converts it,
        // the other waits for it.
        madeOne_.wait(lock, [&] { return !making_.contains(hash); });
        if (stored_.contains(hash))
            return true;
        making_.insert(hash);
    }
    bool stored = exists(fileOf(hash, ".jpg"));
    if (!stored && !exists(fileOf(hash, ".none")) && !picture.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        // A cover lost in a crash is made again when it is next asked for.
        if (const std::optional<std::string> jpeg = coverJpeg(picture))
            stored = writeFileAtomically(fileOf(hash, ".jpg"), *jpeg, Durability::Quick);
        else
            writeFileAtomically(fileOf(hash, ".none"), "", Durability::Quick);
    }
    {
        std::lock_guard lock(mutex_);
        making_.erase(hash);
        if (stored)
            stored_.insert(hash);
    }
    madeOne_.notify_all();
    return stored;
}

} // namespace kova::image
