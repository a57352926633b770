#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kova::test {

// The media URL a path should have, worked out here bit by bit rather than by
// the codec under test: "kova://m/" and the URL-safe base64 of the path's
// bytes without padding.
inline std::string expectedMediaUrl(std::string_view path, std::string_view host = "m") {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string url = "kova://" + std::string(host) + "/";
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : path) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            url.push_back(alphabet[(bits >> pending) & 63]);
        }
    }
    if (pending > 0)
        url.push_back(alphabet[(bits << (6 - pending)) & 63]);
    return url;
}

} // namespace kova::test
