#pragma once

#include "bridge/Diagnostics.h"

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The startup snapshot: its eight members.
JsonObject snapshotObject(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                          const SystemFiles& files = {},
                          const std::optional<DesktopAbilities>& desktop = std::nullopt);

// The snapshot as JSON text, with U+2028 and U+2029 turned into spaces.
std::string snapshotText(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                         const SystemFiles& files = {},
                         const std::optional<DesktopAbilities>& desktop = std::nullopt);

// The bootstrap script around a snapshot written as a script expression.
// `compactListings`, when given, is a script literal of compact subfolder
// listings (SubfolderListings) that the script adds to the snapshot's browse
// map, each made into its JSON text when it is first read.
std::string bootstrapScript(std::string_view snapshot, std::string_view compactListings = {});

// The bootstrap script of the library folder, its snapshot written as a
// script literal (scriptLiteral), and the listings below the library folder
// compact: the page reads the same values as from the snapshot's JSON text,
// and the web engine gets a sixth of the text to read before the page starts.
std::string startScript(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                        const SystemFiles& files = {},
                        const std::optional<DesktopAbilities>& desktop = std::nullopt);

// The script that replaces the snapshot's browse map and diagnostics after a
// rescan: the library folder's listing as text, the others compact, made into
// text as the start script's are.
std::string rescanScript(const JsonObject& browse, const JsonObject& compact,
                         const JsonObject& diag);

// The script that names another library folder in the snapshot (`docs` and
// `roots`) after a switch.
std::string libraryFolderScript(const std::string& libraryFolder);

} // namespace kova
