#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kova::image {

// The folder of cached covers: one JPEG per distinct picture, named by the
// picture's content hash ("<hash>.jpg"), and an empty "<hash>.none" for a
// picture that cannot be shown. Safe to use from several threads and by
// several processes at once; each distinct picture is converted once.
class ArtFolder {
  public:
    explicit ArtFolder(std::string folder);
    ArtFolder(const ArtFolder&) = delete;
    ArtFolder& operator=(const ArtFolder&) = delete;

    const std::string& folder() const { return folder_; }

    // The picture's content hash. The tracks of an album carry the same
    // picture one after the other: one equal to a recent one (compared byte
    // for byte) takes its hash without hashing again.
    std::string hashOf(std::string_view picture);

    // Whether the cover of `hash` has been made.
    bool has(const std::string& hash);

    // Makes the cover of `picture`, whose hash is `hash`, unless it is made;
    // true when the cover is there. A picture that cannot be shown is noted
    // as such and never tried again.
    bool make(const std::string& hash, std::string_view picture);

  private:
    struct Recent {
        std::shared_ptr<const std::string> picture;
        std::string hash;
    };
    std::string fileOf(const std::string& hash, const char* extension) const;

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable madeOne_;
    std::deque<Recent> recent_;
    std::unordered_set<std::string> stored_;
    std::unordered_set<std::string> making_;
};

} // namespace kova::image
