#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {

// The one table of what Kova plays: the extensions the library lists and the
// content type each is served with. Everything that classifies a file by its
// name (the library, the scheme handler, the file picker, the desktop's media
// controls) reads it from here, through lowerExtension().

// Lower-case extensions of the files the library lists.
inline constexpr std::array<std::string_view, 9> audioExt{"mp3", "m4a",  "aac",  "wav", "ogg",
                                                          "oga", "flac", "opus", "m4b"};
inline constexpr std::array<std::string_view, 8> videoExt{"mp4",  "m4v", "mov", "mkv",
                                                          "webm", "avi", "ts",  "3gp"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> contentTypes{{
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"m4b", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"ts", "video/mp2t"},
    {"3gp", "video/3gpp"},
}};

// The content type of a file by its extension; "application/octet-stream" for others.
std::string_view mimeForPath(std::string_view path);

// Every content type of the table, each once, in table order.
std::vector<std::string_view> knownContentTypes();

} // namespace kova
