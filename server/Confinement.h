#pragma once

#include <string_view>

namespace kova {

// True when `path` names something strictly below `libraryFolder`, judged on
// the text alone: `path` must be absolute, hold no "." or ".." component and no
// NUL byte, and continue the folder's path after a "/". Paths from the page are
// checked with this before any file is opened or shown.
bool insideLibrary(std::string_view path, std::string_view libraryFolder);

} // namespace kova
