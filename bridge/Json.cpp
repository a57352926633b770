/*
 * Converts between Boost.JSON values and text. One recursive writer appends compact JSON to a
 * string, and its string routine also serves the quoting of text for JavaScript. Writers report
 * failure by returning false and may leave partial output behind, so the public functions then
 * drop the buffer and return a fixed empty literal instead. Parsing goes through Boost and yields
 * a value only for arrays and objects.
 */
#include "bridge/Json.h"

#include "server/Utf8.h"

#include <boost/json/parse.hpp>

#include <charconv>
#include <cmath>

namespace kova {
namespace {

// Bytes that may be copied into a JSON string unchanged.
constexpr bool plainByte(unsigned char c) {
    // Bytes from 0x80 up pass here and are checked as UTF-8 afterwards. The slash is escaped so
    // that "</" cannot appear in the output.
    return c >= 0x20 && c != '"' && c != '\\' && c != '/';
}

// Appends the quoted JSON form of `s`. False when `s` is not UTF-8.
bool writeString(std::string& out, std::string_view s) {
    out.push_back('"');
    bool ascii = true;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && plainByte(static_cast<unsigned char>(s[run]))) {
            // Only plain bytes need this test, since every byte that ends a run is ASCII.
            ascii &= static_cast<unsigned char>(s[run]) < 0x80;
            ++run;
        }
        out.append(s.data() + i, run - i);
        if (run == n)
            break;
        const unsigned char c = static_cast<unsigned char>(s[run]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, sizeof esc);
        }
        }
        i = run + 1;
    }
    out.push_back('"');
    // Pure ASCII is valid UTF-8, so the second pass over the text runs only when a high byte was
    // seen.
    return ascii || isValidUtf8(s);
}

template <typename T> void writeInteger(std::string& out, T v) {
    char buf[24];
    // A 64-bit integer takes at most 20 characters. No NUL is written, so `end` marks the length.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

bool writeValue(std::string& out, const JsonValue& v) {
    switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return true;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
    case boost::json::kind::int64: writeInteger(out, v.get_int64()); return true;
    case boost::json::kind::uint64: writeInteger(out, v.get_uint64()); return true;
    case boost::json::kind::double_: {
        const double d = v.get_double();
        // JSON has no form for NaN or infinity, so one such number fails the whole document.
        if (!std::isfinite(d))
            return false;
        char buf[32];
        // Gives the shortest text that reads back as the same double; 1.0 becomes 1, which parses
        // as an integer.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, end);
        return true;
    }
    case boost::json::kind::string: return writeString(out, v.get_string());
    case boost::json::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : v.get_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            if (!writeValue(out, item))
                return false;
        }
        out.push_back(']');
        return true;
    }
    case boost::json::kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& member : v.get_object()) {
            if (!first)
                out.push_back(',');
            first = false;
            if (!writeString(out, member.key()))
                return false;
            out.push_back(':');
            if (!writeValue(out, member.value()))
                return false;
        }
        out.push_back('}');
        return true;
    }
    }
    return false;
}

} // namespace

std::string jsonText(const JsonValue& value) {
    std::string out;
    if (!writeValue(out, value))
        return "{}";
    return out;
}

std::string withoutLineSeparators(std::string text) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; both become one space.
    std::size_t at = text.find("\xE2\x80");
    if (at == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = text.find("\xE2\x80", at + 1)) {
        // Other characters share these two lead bytes, such as U+2013 (E2 80 93); they stay in the
        // pending stretch because `from` does not move. The length test covers text cut off after
        // the lead bytes.
        if (at + 2 < text.size() && (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
            out.append(text, from, at - from);
            out.push_back(' ');
            from = at + 3;
            at += 2;
        }
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string jsQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    // Older JavaScript engines treat both separators as line ends inside a string literal, so they
    // are replaced before quoting.
    if (!writeString(out, withoutLineSeparators(std::string(text))))
        return "\"\"";
    return out;
}

std::optional<JsonValue> parseJson(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 512;
    boost::json::error_code ec;
    JsonValue value = boost::json::parse(text, ec, {}, options);
    // A bare scalar such as 42 is valid JSON but is refused too.
    if (ec || !(value.is_array() || value.is_object()))
        return std::nullopt;
    return value;
}

} // namespace kova
