#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The candidate names of a copy of `name`: the name itself for 0, then
// "base n.ext" ("base n" when the name has no extension), where base and ext
// are always those of `name` itself.
std::string candidateName(std::string_view name, unsigned number);

// Copies the regular file at `source` into `folder` under the first candidate
// name of `name` that nothing in the folder uses yet. The destination is
// created exclusively, so nothing is ever overwritten, also when another
// program takes a name meanwhile; a copy that fails is removed again. The
// path of the copy, or nothing when the source is not a readable regular file
// or the copy failed.
std::optional<std::string> copyIntoFolder(const std::string& source, const std::string& folder,
                                          std::string_view name);

} // namespace kova
