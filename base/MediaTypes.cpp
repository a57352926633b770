/*
 * Answers both questions by scanning the shared table in order.
 */
#include "base/MediaTypes.h"

#include "base/Paths.h"

#include <algorithm>

namespace kova {

std::string_view mimeForPath(std::string_view path) {
    const std::string ext = lowerExtension(path);
    for (const auto& [extension, type] : contentTypes) {
        if (extension == ext)
            return type;
    }
    return "application/octet-stream";
}

std::vector<std::string_view> knownContentTypes() {
    std::vector<std::string_view> types;
    for (const auto& entry : contentTypes) {
        // Several extensions share a type: m4a, m4b and aac all map to audio/mp4, which is kept
        // once, at its first row.
        if (std::find(types.begin(), types.end(), entry.second) == types.end())
            types.push_back(entry.second);
    }
    return types;
}

} // namespace kova
