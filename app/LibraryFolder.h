#pragma once

#include <optional>
#include <string>

namespace kova {

// The library folder, the first of: `chosen` (from --library) if given;
// `fromEnvironment` ($KOVA_LIBRARY) when set and not empty; `remembered` (the
// folder the person chose in Kova) while it is a folder; "Kova" inside the
// user's documents folder `documentsFolder`. A remembered folder that is not
// there (a drive not plugged in) is passed over and not created, and `notice`
// says so; the others are created when missing. Returned absolute and
// canonical, without a trailing slash. Nothing when it cannot be created or is
// not a folder; `error` says why.
std::optional<std::string> resolveLibraryFolder(const std::optional<std::string>& chosen,
                                                const char* fromEnvironment,
                                                const std::optional<std::string>& remembered,
                                                const std::string& documentsFolder,
                                                std::string& error, std::string& notice);

} // namespace kova
