#include "server/CoverArt.h"

#include "base/FileIo.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"

#include <algorithm>

namespace kova {
namespace {

constexpr std::size_t artHashLength = 32;
// Covers are at most 512 x 512 JPEG pictures; anything far larger in the art
// folder was not put there by Kova.
constexpr std::size_t maxArtBytes = 8 * 1024 * 1024;

} // namespace

bool isArtHash(std::string_view text) {
    return text.size() == artHashLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string artURLForHash(std::string_view hash) {
    std::string url(artURLPrefix);
    url += hash;
    return url;
}

std::optional<std::string_view> artHashFromURL(std::string_view url) {
    if (!url.starts_with(artURLPrefix))
        return std::nullopt;
    std::string_view hash = url.substr(artURLPrefix.size());
    hash = hash.substr(0, hash.find_first_of("?#"));
    if (!isArtHash(hash))
        return std::nullopt;
    return hash;
}

bool isArtRequest(std::string_view url) {
    return urlHost(url) == "a";
}

std::string artFileForHash(std::string_view artFolder, std::string_view hash) {
    std::string path(artFolder);
    path += '/';
    path += hash;
    path += ".jpg";
    return path;
}

void serveArt(platform::SchemeTask& task, const std::string& url, const std::string& artFolder) {
    // The file name is made of the hash's digits alone, so no request can
    // name a file outside the art folder.
    const auto hash = artHashFromURL(url);
    if (!hash) {
        FileSchemeHandler::reply(task, url, 400, "bad art url");
        return;
    }
    auto jpeg = artFolder.empty() ? std::nullopt
                                  : readSmallFile(artFileForHash(artFolder, *hash), maxArtBytes);
    if (!jpeg || jpeg->empty()) {
        FileSchemeHandler::reply(task, url, 404, "missing");
        return;
    }
    FileSchemeHandler::deliverImage(task, url, std::move(*jpeg));
}

} // namespace kova
