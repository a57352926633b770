#pragma once

#include <string_view>
#include <vector>

namespace kova {

// Which of `paths` (absolute) name something that exists. A folder that holds
// many of them is read once instead of each of its files being looked up, so
// that checking a queue of thousands of items costs a few reads of folders.
std::vector<bool> existingFiles(const std::vector<std::string_view>& paths);

} // namespace kova
