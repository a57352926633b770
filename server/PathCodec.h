#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// "kova://m/" followed by the path's UTF-8 bytes in URL-safe base64 without padding.
std::string mediaURLForPath(std::string_view path);

// mediaURLForPath written into memory of mediaURLSize(path) characters, for
// callers that own the string it goes into.
std::size_t mediaURLSize(std::string_view path);
void writeMediaURL(std::string_view path, char* out);

// The same form with host "t": the thumbnail of the video at `path`.
std::string thumbURLForPath(std::string_view path);

// The absolute path named by a kova URL's path code, in either base64 alphabet,
// padded or not. Nothing when the code is not base64 or its bytes not UTF-8.
// An empty code gives the empty path.
std::optional<std::string> pathFromKova(std::string_view url);

// The host of a URL ("" when it has none), as received.
std::string_view urlHost(std::string_view url);

// Only host "t" asks for a thumbnail; every other request is a media request.
bool isThumbnailRequest(std::string_view url);

} // namespace kova
