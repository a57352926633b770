/*
 * Converts between absolute file paths and kova URLs that carry the path as base64. Encoding
 * computes the exact length first and then writes straight into the caller's memory or a string of
 * that size. Decoding splits the URL, undoes percent escapes, normalises the alphabet and padding,
 * and accepts only valid UTF-8.
 */
#include "server/PathCodec.h"

#include "base/Base64.h"
#include "base/Hex.h"
#include "base/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kova {
namespace {

constexpr std::string_view mediaPrefix = "kova://m/";
constexpr std::string_view thumbPrefix = "kova://t/";

// The length of the URL-safe base64 of `size` bytes without padding.
std::size_t codeSize(std::size_t size) {
    // A rest of one byte takes 2 characters and a rest of two takes 3, so 4 bytes give 6 and 5
    // bytes give 7.
    const std::size_t rest = size % 3;
    return size / 3 * 4 + (rest ? rest + 1 : 0);
}

constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit group, so that three bytes take two
// look-ups.
constexpr std::array<char, 8192> pairTable() {
    std::array<char, 8192> table{};
    for (int i = 0; i < 4096; ++i) {
        // The upper six bits choose the first character of the pair, the lower six the second.
        table[2 * i] = urlAlphabet[i >> 6];
        table[2 * i + 1] = urlAlphabet[i & 63];
    }
    return table;
}

constexpr auto pairs = pairTable();

// The URL-safe base64 of the path without padding, in one pass.
void writeCode(std::string_view path, char* out) {
    const std::size_t whole = path.size() / 3;
    const std::size_t rest = path.size() % 3;
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    for (std::size_t i = 0; i < whole; ++i, p += 3) {
        // Three bytes form one 24-bit number whose halves index the table. "abc" is 0x616263: the
        // halves 0x616 and 0x263 give "YW" and "Jj".
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        std::memcpy(out, &pairs[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &pairs[2 * (v & 4095)], 2);
        out += 4;
    }
    if (rest) {
        const std::uint32_t v =
            (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0u);
        // The missing low bytes count as zero and no padding is written: a lone "a" becomes "YQ".
        out[0] = urlAlphabet[v >> 18];
        out[1] = urlAlphabet[(v >> 12) & 63];
        if (rest == 2)
            out[2] = urlAlphabet[(v >> 6) & 63];
    }
}

void writeURL(std::string_view prefix, std::string_view path, char* out) {
    // std::copy returns the position after the prefix, where the code begins. No terminating NUL
    // is written.
    writeCode(path, std::copy(prefix.begin(), prefix.end(), out));
}

std::string encodedURL(std::string_view prefix, std::string_view path) {
    std::string url(prefix.size() + codeSize(path.size()), '\0');
    writeURL(prefix, path, url.data());
    return url;
}

struct UrlParts {
    std::string_view host;
    std::string_view path;
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    const auto colon = url.find(':');
    const auto firstDelimiter = url.find_first_of("/?#");
    // A colon ends a scheme only when it comes before any "/", "?" or "#"; a later one belongs to
    // the path.
    std::string_view rest =
        (colon != std::string_view::npos && colon < firstDelimiter) ? url.substr(colon + 1) : url;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
        parts.host = rest.substr(0, hostEnd);
        rest.remove_prefix(hostEnd);
    }
    parts.path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    return parts;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hexadecimal digits after it is kept as it stands.
        if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 &&
            hexDigitValue(s[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

std::string mediaURLForPath(std::string_view path) {
    return encodedURL(mediaPrefix, path);
}

std::size_t mediaURLSize(std::string_view path) {
    return mediaPrefix.size() + codeSize(path.size());
}

void writeMediaURL(std::string_view path, char* out) {
    writeURL(mediaPrefix, path, out);
}

std::string thumbURLForPath(std::string_view path) {
    return encodedURL(thumbPrefix, path);
}

std::optional<std::string> pathFromKova(std::string_view url) {
    std::string code = percentDecode(splitUrl(url).path);
    // Must come before the loop below, which turns "_" into "/"; afterwards a code's own leading
    // character could be stripped as well. A path of slashes alone becomes empty.
    code.erase(0, code.find_first_not_of('/'));
    for (char& c : code) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Fills up to a multiple of four: 6 characters get two "=", while 8 get none thanks to the
    // outer % 4.
    code.append((4 - code.size() % 4) % 4, '=');
    auto bytes = base64Decode(code);
    if (!bytes || !isValidUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

std::string_view urlHost(std::string_view url) {
    return splitUrl(url).host;
}

bool isThumbnailRequest(std::string_view url) {
    return urlHost(url) == "t";
}

} // namespace kova
