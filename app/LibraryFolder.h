#pragma once

#include <optional>
#include <string>

namespace kova {

// The library folder: `chosen` (from --library) if given, else `fromEnvironment`
// ($KOVA_LIBRARY) when set and not empty, else "Kova" inside the user's documents folder
// `documentsFolder`. Created when missing; returned absolute and canonical, without a trailing
// slash. Nothing when it cannot be created or is not a folder; `error` says why.
std::optional<std::string> resolveLibraryFolder(const std::optional<std::string>& chosen,
                                                const char* fromEnvironment,
                                                const std::string& documentsFolder,
                                                std::string& error);

} // namespace kova
