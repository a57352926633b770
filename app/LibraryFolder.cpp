/*
 * Settles on one folder by taking the first usable candidate, then creates it and resolves it to a
 * canonical path. Failures come back as an empty result with a text in `error`, while `notice` is
 * set without stopping the work.
 */
#include "app/LibraryFolder.h"

#include <filesystem>

namespace kova {

std::optional<std::string> resolveLibraryFolder(const std::optional<std::string>& chosen,
                                                const char* fromEnvironment,
                                                const std::optional<std::string>& remembered,
                                                const std::string& documentsFolder,
                                                std::string& error, std::string& notice) {
    std::error_code ec;
    std::string folder;
    if (chosen)
        folder = *chosen;
    else if (fromEnvironment && *fromEnvironment)
        folder = fromEnvironment;
    else if (remembered && !remembered->empty() && std::filesystem::is_directory(*remembered, ec))
        folder = *remembered;
    else {
        if (remembered && !remembered->empty())
            notice = "the library folder " + *remembered + " is not there; " + documentsFolder +
                     "/Kova is used meanwhile";
        folder = documentsFolder + "/Kova";
    }
    // Only `chosen` can be empty here: the environment and remembered values were tested, and the
    // fallback ends in "/Kova".
    if (folder.empty()) {
        error = "the library folder is empty";
        return std::nullopt;
    }
    // This must come first because canonical() fails on a missing path. That call overwrites `ec`,
    // so a failed creation shows up there.
    std::filesystem::create_directories(folder, ec);
    const auto canonical = std::filesystem::canonical(folder, ec);
    // A regular file also has a canonical path, hence the second test.
    if (ec || !std::filesystem::is_directory(canonical, ec)) {
        error = "cannot use the library folder " + folder;
        return std::nullopt;
    }
    return canonical.string();
}

} // namespace kova
