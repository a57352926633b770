/*
 * Converts between local paths and file URIs, sorts addresses into the page itself, web links and
 * the rest, and writes the content rules that confine a page to its folder. The functions share no
 * state, and a null or unparsable address is answered with false.
 */
#include "platform/gtk/PageAddress.h"

#include "base/Json.h"
#include "platform/glib/GRef.h"

#include <glib.h>

#include <string_view>

namespace kova::gtk {

std::optional<std::string> fileUri(const std::string& path) {
    glib::GUnique<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri)
        return std::nullopt;
    return std::string(uri.get());
}

bool isPageUri(const char* uri, const std::string& pagePath) {
    if (!uri || pagePath.empty())
        return false;
    std::string_view text(uri);
    text = text.substr(0, text.find_first_of("?#"));
    glib::GUnique<char> host;
    char* hostOut = nullptr;
    glib::GUnique<char> path(g_filename_from_uri(std::string(text).c_str(), &hostOut, nullptr));
    host.reset(hostOut);
    if (!path)
        return false;
    // A path on another host may read the same as the local one, so only an absent or empty host
    // or localhost passes.
    if (host && *host.get() && g_ascii_strcasecmp(host.get(), "localhost") != 0)
        return false;
    return pagePath == path.get();
}

bool isWebLink(const char* uri) {
    if (!uri)
        return false;
    glib::GUnique<char> scheme(g_uri_parse_scheme(uri));
    if (!scheme)
        return false;
    return g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
           g_ascii_strcasecmp(scheme.get(), "https") == 0;
}

std::string pageFolderRules(const std::string& folderUri) {
    // The rule syntax is a small regular expression language; everything in a
    // percent-encoded URI but these characters stands for itself.
    std::string prefix = "^";
    for (char c : folderUri + "/") {
        if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos)
            prefix.push_back('\\');
        prefix.push_back(c);
    }
    // Order matters: ignore-previous-rules lifts only blocks listed before it, so the general
    // block has to come first.
    JsonArray rules{
        JsonObject{{"trigger", JsonObject{{"url-filter", "^file:"}}},
                   {"action", JsonObject{{"type", "block"}}}},
        JsonObject{
            {"trigger", JsonObject{{"url-filter", prefix}, {"url-filter-is-case-sensitive", true}}},
            {"action", JsonObject{{"type", "ignore-previous-rules"}}}},
    };
    return jsonText(rules);
}

} // namespace kova::gtk
