#pragma once

#include <string>
#include <string_view>

namespace kova {

// Writes `content` to `path` through a temporary file in the same folder that
// then replaces the old file, so that a reader never sees half a file. False on
// any failure, which leaves the old file as it was. A durable write is flushed
// to disk first and survives a crash; a quick one costs no disk flush but may
// leave an empty file after a crash, which only suits content that can be made
// again.
enum class Durability { Durable, Quick };
bool writeFileAtomically(const std::string& path, std::string_view content,
                         Durability durability = Durability::Durable);

} // namespace kova
