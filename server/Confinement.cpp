/*
 * Reduces the result of pathBelow to a yes or no.
 */
#include "server/Confinement.h"

#include "base/Paths.h"

namespace kova {

bool insideLibrary(std::string_view path, std::string_view libraryFolder) {
    return pathBelow(path, libraryFolder).has_value();
}

} // namespace kova
