#include "platform/image/ArtFolder.h"

#include "base/AtomicFile.h"
#include "platform/image/CoverImage.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace kova::image {

ArtFolder::ArtFolder(std::string folder) : folder_(std::move(folder)) {}

std::string ArtFolder::keep(std::string_view picture) {
    if (picture.empty() || folder_.empty())
        return {};
    std::string hash = contentHash(picture);
    if (hash.empty())
        return {};
    const std::string file = folder_ + "/" + hash + ".jpg";
    {
        std::unique_lock lock(mutex_);
        // The tracks of one album carry the same picture and are read at the
        // same time: the first to come converts it, the others wait for it.
        madeOne_.wait(lock, [&] { return !making_.contains(hash); });
        if (stored_.contains(hash))
            return hash;
        if (refused_.contains(hash))
            return {};
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            stored_.insert(hash);
            return hash;
        }
        making_.insert(hash);
    }
    const std::optional<std::string> jpeg = coverJpeg(picture);
    bool stored = false;
    if (jpeg) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        // A cover lost in a crash is made again when its file is read again.
        stored = writeFileAtomically(file, *jpeg, Durability::quick);
    }
    {
        std::lock_guard lock(mutex_);
        making_.erase(hash);
        if (stored)
            stored_.insert(hash);
        else if (!jpeg)
            refused_.insert(hash);
    }
    madeOne_.notify_all();
    return stored ? hash : std::string();
}

} // namespace kova::image
