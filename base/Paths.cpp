/*
 * Cuts, joins and compares paths by their characters. Functions that return a string_view point
 * into the caller's text, which must outlive the result; the others build a new string. pathBelow
 * is the strict test: it refuses dot components before it compares prefixes, since a prefix match
 * alone would accept "/lib/../x" below "/lib".
 */
#include "base/Paths.h"

namespace kova {
namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

std::string_view lastComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const auto slash = path.rfind('/');
    // For "/" the cut after the slash would leave nothing, so the root is returned whole.
    if (slash == std::string_view::npos || path.size() == 1)
        return path;
    return path.substr(slash + 1);
}

std::string parentPath(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return "";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(name);
    return path;
}

std::string lowerExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    // Cutting to the last component first keeps a dot in a folder's name, as in "/a.b/c", from
    // counting.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    constexpr std::string_view kelvinSign = "\xE2\x84\xAA";
    const std::string_view raw = name.substr(dot + 1);
    std::string ext;
    ext.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c >= 'A' && c <= 'Z') {
            ext.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (raw.substr(i, kelvinSign.size()) == kelvinSign) {
            ext.push_back('k');
            // Skips two of the sign's three bytes; the loop's own step passes the third.
            i += kelvinSign.size() - 1;
        } else {
            ext.push_back(c);
        }
    }
    return ext;
}

std::string_view textBeforeLastSlash(std::string_view path) {
    return path.substr(0, path.rfind('/'));
}

bool textBelow(std::string_view path, std::string_view folder) {
    // The size test comes first so that the index stays in range, and its + 1 demands a character
    // after the slash.
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder) {
    if (!path.starts_with('/') || !folder.starts_with('/'))
        return std::nullopt;
    // A NUL would end the path early for the system calls that open it.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Whole components are compared, so "..a" passes; empty ones from doubled or trailing slashes
    // pass too.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return std::nullopt;
        start = end + 1;
    }
    folder = withoutTrailingSlashes(folder);
    // The offset just after the folder's slash, which the root already includes. For "/lib" it is
    // 5, so path[4] must be a slash, and "/library/a" is turned away.
    const std::size_t prefix = folder == "/" ? 1 : folder.size() + 1;
    if (path.size() <= prefix || !path.starts_with(folder) || path[prefix - 1] != '/')
        return std::nullopt;
    // Something other than more slashes must follow the folder.
    const std::size_t first = path.find_first_not_of('/', prefix);
    if (first == std::string_view::npos)
        return std::nullopt;
    return path.substr(first);
}

} // namespace kova
