#pragma once

#include <string>
#include <string_view>

namespace kova {

// Writes `content` to `path` through a temporary file in the same folder,
// flushed to disk before it replaces the old file, so that a reader never sees
// half a file. False on any failure, which leaves the old file as it was.
bool writeFileAtomically(const std::string& path, std::string_view content);

} // namespace kova
