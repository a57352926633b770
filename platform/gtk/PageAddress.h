#pragma once

#include <optional>
#include <string>

namespace kova::gtk {

// The file URI of an absolute path, percent-encoded as WebKit shows it.
std::optional<std::string> fileUri(const std::string& path);

// True when `uri` names the local file `pagePath`, whatever its query and
// fragment (the page may keep its own state there).
bool isPageUri(const char* uri, const std::string& pagePath);

// Links the desktop's browser may open: http and https only.
bool isWebLink(const char* uri);

// WebKit content rules that let a page read the files below `folderUri` (a
// file URI without a trailing slash) and no other local file.
std::string pageFolderRules(const std::string& folderUri);

} // namespace kova::gtk
