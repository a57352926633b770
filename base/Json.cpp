#include "base/Json.h"

#include "base/Hex.h"
#include "base/Utf8.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kova {
namespace {

// How the writer treats each byte of a string: copied, escaped, or the lead
// byte of a multi-byte sequence that must be checked before it is copied.
enum ByteClass : unsigned char { Plain, Escape, Lead, Invalid };

constexpr std::array<ByteClass, 256> byteClasses(bool escapeSlash) {
    std::array<ByteClass, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c == '"' || c == '\\' || (escapeSlash && c == '/'))
            table[c] = Escape;
        else if (c < 0x80)
            table[c] = Plain;
        else if (c >= 0xC2 && c <= 0xF4)
            table[c] = Lead;
        else
            table[c] = Invalid;
    }
    return table;
}

constexpr auto byteClassEscapingSlashes = byteClasses(true);
constexpr auto byteClassKeepingSlashes = byteClasses(false);

// True when none of the eight bytes at `p` needs a look of its own: each is
// ASCII, at least 0x20, and none of '"', '\\' and (when escaped) '/'.
template <bool escapeSlash> bool plainWord(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    if (w & highs)
        return false;
    // With every byte below 0x80, this finds a byte below 0x20.
    if ((w - 0x20 * ones) & ~w & highs)
        return false;
    return !(hasZero(w ^ ('"' * ones)) | hasZero(w ^ ('\\' * ones)) |
             (escapeSlash && hasZero(w ^ ('/' * ones))));
}

void appendUnicodeEscape(std::string& out, unsigned unit) {
    static constexpr char hex[] = "0123456789abcdef";
    const char esc[] = {
        '\\',          'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15],
        hex[unit & 15]};
    out.append(esc, sizeof esc);
}

// The two-character escapes both string forms share; false for any other byte.
bool appendShortEscape(std::string& out, unsigned char c) {
    char letter = 0;
    switch (c) {
    case '\\':
        letter = '\\';
        break;
    case '\b':
        letter = 'b';
        break;
    case '\f':
        letter = 'f';
        break;
    case '\n':
        letter = 'n';
        break;
    case '\r':
        letter = 'r';
        break;
    case '\t':
        letter = 't';
        break;
    default:
        return false;
    }
    out.push_back('\\');
    out.push_back(letter);
    return true;
}

// Appends the quoted JSON form of `s`. False when `s` is not UTF-8.
template <bool escapeSlash> bool writeString(std::string& out, std::string_view s) {
    constexpr const auto& byteClass =
        escapeSlash ? byteClassEscapingSlashes : byteClassKeepingSlashes;
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* run = p;
    while (p < end) {
        // Most text is plain ASCII: skip it eight bytes at a time.
        if (end - p >= 8 && plainWord<escapeSlash>(p)) {
            p += 8;
            continue;
        }
        const auto* stop = std::min(p + 8, end);
        while (p < stop && byteClass[*p] == Plain)
            ++p;
        if (p == stop)
            continue;
        switch (byteClass[*p]) {
        case Plain:
            continue;
        case Lead: {
            const std::size_t length = utf8SequenceLength(p, end);
            if (length == 0)
                return false;
            p += length;
            continue;
        }
        case Invalid:
            return false;
        case Escape:
            break;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        const unsigned char c = *p++;
        run = p;
        if (c == '"' || c == '/') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (!appendShortEscape(out, c)) {
            appendUnicodeEscape(out, c);
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.push_back('"');
    return true;
}

// True when none of the eight bytes at `p` needs a look of its own in a
// single-quoted script string: each is ASCII, at least 0x20, and none of the
// single quote, the backslash and '<'.
bool plainScriptWord(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    if (w & highs)
        return false;
    if ((w - 0x20 * ones) & ~w & highs)
        return false;
    return !(hasZero(w ^ ('\'' * ones)) | hasZero(w ^ ('\\' * ones)) | hasZero(w ^ ('<' * ones)));
}

// Appends `s` as a single-quoted script string of ASCII characters only, so
// that script engines keep the script in one byte per character and read the
// string without unescaping quotes: other characters are written as \u
// escapes; U+2028 and U+2029 become spaces when `separatorsAsSpaces`. '<' is
// escaped too, so that the text never holds "</script>". False when `s` is
// not UTF-8.
template <bool separatorsAsSpaces> bool writeScriptString(std::string& out, std::string_view s) {
    out.push_back('\'');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    const auto* run = p;
    const auto flush = [&] {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    };
    while (p < end) {
        if (end - p >= 8 && plainScriptWord(p)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '\'' && c != '\\' && c != '<') {
            ++p;
            continue;
        }
        flush();
        if (c < 0x80) {
            if (c == '\'')
                out += "\\'";
            else if (!appendShortEscape(out, c))
                appendUnicodeEscape(out, c);
            run = ++p;
            continue;
        }
        const std::size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        unsigned code = c & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        if (separatorsAsSpaces && (code == 0x2028 || code == 0x2029)) {
            out.push_back(' ');
        } else if (code < 0x10000) {
            appendUnicodeEscape(out, code);
        } else {
            code -= 0x10000;
            appendUnicodeEscape(out, 0xD800 + (code >> 10));
            appendUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
        }
        p += length;
        run = p;
    }
    flush();
    out.push_back('\'');
    return true;
}

template <typename T> void writeInteger(std::string& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

} // namespace

void appendJsonNumber(std::string& out, std::int64_t value) {
    writeInteger(out, value);
}

void appendJsonNumber(std::string& out, double value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

namespace {

using StringWriter = bool (*)(std::string&, std::string_view);

bool writeValue(std::string& out, const JsonValue& v, StringWriter writeText) {
    switch (v.kind()) {
    case boost::json::kind::null:
        out += "null";
        return true;
    case boost::json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        return true;
    case boost::json::kind::int64:
        appendJsonNumber(out, v.get_int64());
        return true;
    case boost::json::kind::uint64:
        writeInteger(out, v.get_uint64());
        return true;
    case boost::json::kind::double_: {
        const double d = v.get_double();
        if (!std::isfinite(d))
            return false;
        appendJsonNumber(out, d);
        return true;
    }
    case boost::json::kind::string:
        return writeText(out, v.get_string());
    case boost::json::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : v.get_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            if (!writeValue(out, item, writeText))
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
            if (!writeText(out, member.key()))
                return false;
            out.push_back(':');
            if (!writeValue(out, member.value(), writeText))
                return false;
        }
        out.push_back('}');
        return true;
    }
    }
    return false;
}

// About the size of the written text, a little above it for typical values,
// so that large listings are written into one buffer instead of being copied
// and faulted in again at every doubling. Long arrays are judged by a sample
// of their elements.
std::size_t estimatedSize(const JsonValue& v) {
    constexpr std::size_t sample = 16;
    switch (v.kind()) {
    case boost::json::kind::string:
        return v.get_string().size() * 9 / 8 + 2;
    case boost::json::kind::array: {
        const auto& array = v.get_array();
        std::size_t size = 0;
        const std::size_t seen = std::min(array.size(), sample);
        for (std::size_t i = 0; i < seen; ++i)
            size += estimatedSize(array[i]) + 1;
        return 2 + (seen == 0 ? 0 : size * array.size() / seen);
    }
    case boost::json::kind::object: {
        std::size_t size = 2;
        for (const auto& member : v.get_object())
            size += member.key().size() + 4 + estimatedSize(member.value());
        return size;
    }
    default:
        return 24;
    }
}

// The text of a value with its strings written by `writeText`; "{}" when the
// value cannot be written.
std::string writtenWith(const JsonValue& value, StringWriter writeText) {
    std::string out;
    out.reserve(estimatedSize(value));
    if (!writeValue(out, value, writeText))
        return "{}";
    return out;
}

} // namespace

std::string jsonText(const JsonValue& value) {
    return writtenWith(value, writeString<true>);
}

std::string jsonTextKeepingSlashes(const JsonValue& value) {
    return writtenWith(value, writeString<false>);
}

bool appendJsonString(std::string& out, std::string_view text) {
    const std::size_t before = out.size();
    if (writeString<false>(out, text))
        return true;
    out.resize(before);
    return false;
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
    if (!writeString<true>(out, withoutLineSeparators(std::string(text))))
        return "\"\"";
    return out;
}

namespace {

// The code unit of a \uXXXX escape at `at` (the backslash); -1 when there is none.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// JavaScript strings may hold half of a surrogate pair (a text cut in the
// middle of an emoji), and the web view writes it as a lone \ud83d escape,
// which is not Unicode. Such an escape reads as U+FFFD, as a browser shows
// it, instead of costing the whole message. Escapes are found by walking
// backslash pairs, so an escaped backslash before "ud800" is left alone.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
    std::optional<std::string> repaired;
    std::size_t copied = 0;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const int unit = escapedUnit(text, at);
        if (unit < 0) {
            at += 2; // any other escape, including an escaped backslash
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, at + 6))) {
            at += 12;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            if (!repaired)
                repaired.emplace().reserve(text.size());
            repaired->append(text.substr(copied, at - copied));
            repaired->append("\\ufffd");
            copied = at + 6;
        }
        at += 6;
    }
    if (repaired)
        repaired->append(text.substr(copied));
    return repaired;
}

} // namespace

std::string scriptLiteral(const JsonValue& value) {
    return writtenWith(value, writeScriptString<true>);
}

std::string scriptLiteralKeepingLineSeparators(const JsonValue& value) {
    return writtenWith(value, writeScriptString<false>);
}

std::string scriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    if (!writeScriptString<true>(out, text))
        return "''";
    return out;
}

std::optional<JsonValue> parseJson(std::string_view text) {
    const auto repaired = withLoneSurrogatesReplaced(text);
    if (repaired)
        text = *repaired;
    boost::json::parse_options options;
    options.max_depth = 512;
    boost::json::error_code ec;
    JsonValue value = boost::json::parse(text, ec, {}, options);
    if (ec || !(value.is_array() || value.is_object()))
        return std::nullopt;
    return value;
}

} // namespace kova
