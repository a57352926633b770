#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

using JsonValue = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

// Compact JSON text of a value: no white space, slashes escaped, non-ASCII as
// UTF-8. "{}" when the value cannot be written (a non-finite number, a string
// that is not UTF-8).
std::string jsonText(const JsonValue& value);

// The same with slashes as they are: shorter, and quicker for a script engine
// to parse, for text that goes into a script string (scriptString) and never
// into markup.
std::string jsonTextKeepingSlashes(const JsonValue& value);

// Appends the JSON string form of a text (quotes included, slashes as they
// are, for JSON text bound for a script string). False, with `out` as it was,
// when the text is not UTF-8.
bool appendJsonString(std::string& out, std::string_view text);

// Appends a number as the JSON writers above write it: the shortest text that
// reads back as the same number. A double must be finite.
void appendJsonNumber(std::string& out, std::int64_t value);
void appendJsonNumber(std::string& out, double value);

// The script string literal of a text: its JSON string form (quotes included),
// with U+2028 and U+2029 turned into spaces. `""` when the text is not UTF-8.
std::string jsQuote(std::string_view text);

// A value as a script expression that makes the same value: arrays, objects
// and numbers as in its JSON text, strings single-quoted and in ASCII only,
// with U+2028 and U+2029 turned into spaces and '<' escaped. Large values reach a page faster
// this way: script engines keep ASCII text in one byte per character, and a
// single-quoted string of JSON text needs no escape for its double quotes.
// "{}" when the value cannot be written.
std::string scriptLiteral(const JsonValue& value);

// The same with U+2028 and U+2029 kept, written as \u escapes: for text a
// script must read exactly, such as a path whose hash it computes.
std::string scriptLiteralKeepingLineSeparators(const JsonValue& value);

// A text as such a single-quoted ASCII script string; '' when it is not UTF-8.
std::string scriptString(std::string_view text);

// Replaces every U+2028 and U+2029 by a space; script parsers of older engines
// read them as line ends inside literals.
std::string withoutLineSeparators(std::string text);

// Strict RFC 8259 reader for text from the page: the top level must be an
// array or an object, nothing but white space may follow it, and the bytes
// must be UTF-8. Nothing on any failure.
std::optional<JsonValue> parseJson(std::string_view text);

} // namespace kova
