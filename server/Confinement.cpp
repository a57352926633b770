#include "server/Confinement.h"

namespace kova {

bool insideLibrary(std::string_view path, std::string_view libraryFolder) {
    if (!path.starts_with('/') || !libraryFolder.starts_with('/'))
        return false;
    // A NUL would end the path early for the system calls that open it.
    if (path.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    while (libraryFolder.size() > 1 && libraryFolder.ends_with('/'))
        libraryFolder.remove_suffix(1);
    const std::size_t prefix = libraryFolder == "/" ? 1 : libraryFolder.size() + 1;
    if (path.size() <= prefix || !path.starts_with(libraryFolder) || path[prefix - 1] != '/')
        return false;
    // Something other than more slashes must follow the folder.
    return path.find_first_not_of('/', prefix) != std::string_view::npos;
}

} // namespace kova
