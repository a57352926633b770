#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kova::image {

// The folder of cached covers: one JPEG per distinct picture, named by the
// picture's content hash ("<hash>.jpg"). Safe to use from several threads and
// by several processes at once; each distinct picture is converted once.
class ArtFolder {
  public:
    explicit ArtFolder(std::string folder);
    ArtFolder(const ArtFolder&) = delete;
    ArtFolder& operator=(const ArtFolder&) = delete;

    const std::string& folder() const { return folder_; }

    // Keeps the picture as a cover: its hash, or "" when it is no picture
    // that can be shown or cannot be stored.
    std::string keep(std::string_view picture);

  private:
    std::string folder_;
    std::mutex mutex_;
    std::condition_variable madeOne_;
    std::unordered_set<std::string> stored_;
    std::unordered_set<std::string> refused_;
    std::unordered_set<std::string> making_;
};

} // namespace kova::image
