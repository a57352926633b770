#pragma once

#include "bridge/Diagnostics.h"

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The startup snapshot as script text: the JSON of its eight members with
// U+2028 and U+2029 turned into spaces, ready to stand as an object literal.
std::string snapshotText(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                         const SystemFiles& files = {});

// The bootstrap script around a snapshot text.
std::string bootstrapScript(std::string_view snapshot);

// The script that replaces the snapshot's browse map and diagnostics after a rescan.
std::string rescanScript(const JsonObject& browse, const JsonObject& diag);

// The script that names another library folder in the snapshot (`docs` and
// `roots`) after a switch.
std::string libraryFolderScript(const std::string& libraryFolder);

} // namespace kova
