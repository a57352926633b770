#pragma once

#include "platform/api/SchemeTask.h"

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Covers of media files are cached as "<hash>.jpg" in the art folder, named by
// the content hash of the picture they were made from (32 lower-case
// hexadecimal digits), and served to the page as "kova://a/<hash>".

inline constexpr std::string_view artURLPrefix = "kova://a/";

bool isArtHash(std::string_view text);

std::string artURLForHash(std::string_view hash);

// The hash an art URL names; nothing for any other text.
std::optional<std::string_view> artHashFromURL(std::string_view url);

// Host "a" asks for a cover.
bool isArtRequest(std::string_view url);

std::string artFileForHash(std::string_view artFolder, std::string_view hash);

// Answers a request for a cover from the art folder as thumbnails are
// answered: 400 "bad art url" when the URL names no hash, 404 "missing" when
// there is no such cover.
void serveArt(platform::SchemeTask& task, const std::string& url, const std::string& artFolder);

} // namespace kova
