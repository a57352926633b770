#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Pure text work on absolute POSIX paths; nothing here touches the disk.

// The last component ("b" of "/a/b/"); the path itself when it has no slash,
// "/" for the root.
std::string_view lastComponent(std::string_view path);

// The folder that holds the last component ("/a" of "/a/b", "/" of "/a"); ""
// when the path has no slash.
std::string parentPath(std::string_view path);

// The text before the last slash ("/a" of "/a/b", "" of "/a"), for paths
// compared with folders' paths as they are written; the path without one.
std::string_view textBeforeLastSlash(std::string_view path);

// Whether `path` is `folder`, a slash and more, on the text alone: for paths
// made by a walk of the folder, not for outside input (see pathBelow).
bool textBelow(std::string_view path, std::string_view folder);

// `folder` + "/" + `name`, without doubling a slash that ends the folder.
std::string joinPath(std::string_view folder, std::string_view name);

// The extension of the last component (the text after its last "."),
// lower-cased for matching against the extension tables, which are ASCII. Of
// the characters beyond ASCII only the Kelvin sign (U+212A) lower-cases into
// one of them ("k"), so it is folded too. "" when there is no dot.
std::string lowerExtension(std::string_view path);

// The part of `path` below `folder` ("a/b.mp3" of "/lib/a/b.mp3" below "/lib"),
// judged on the text alone: both must be absolute, `path` must hold no "."
// or ".." component and no NUL byte, and name something strictly below the
// folder. Nothing otherwise. Leading slashes of the result are dropped.
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder);

} // namespace kova
