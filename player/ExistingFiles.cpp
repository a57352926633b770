#include "player/ExistingFiles.h"

#include "base/Paths.h"

#include <dirent.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace kova {
namespace {

// Below this many items in one folder a lookup each is cheaper than reading
// the folder, which may hold far more than the queue does.
constexpr std::size_t folderReadThreshold = 16;

// The names in a folder; nothing when it cannot be read.
std::optional<std::unordered_set<std::string>> namesIn(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return std::nullopt;
    std::unordered_set<std::string> names;
    while (const dirent* entry = ::readdir(directory))
        names.emplace(entry->d_name);
    ::closedir(directory);
    return names;
}

} // namespace

std::vector<bool> existingFiles(const std::vector<std::string_view>& paths) {
    std::vector<bool> exists(paths.size(), false);
    std::unordered_map<std::string_view, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto name = lastComponent(paths[i]);
        if (paths[i].empty() || paths[i].front() != '/')
            continue;
        // Anything but a plain last name is looked up as it is.
        if (!paths[i].ends_with(name) || name == "." || name == ".." || name == "/") {
            exists[i] = ::access(std::string(paths[i]).c_str(), F_OK) == 0;
            continue;
        }
        byFolder[paths[i].substr(0, paths[i].size() - name.size())].push_back(i);
    }
    for (const auto& [folder, items] : byFolder) {
        std::optional<std::unordered_set<std::string>> names;
        if (items.size() >= folderReadThreshold)
            names = namesIn(std::string(folder));
        for (const std::size_t i : items) {
            if (names) {
                exists[i] = names->contains(std::string(lastComponent(paths[i])));
                continue;
            }
            exists[i] = ::access(std::string(paths[i]).c_str(), F_OK) == 0;
        }
    }
    return exists;
}

} // namespace kova
