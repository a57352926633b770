/*
 * Pins down the exact text the JSON and script writers produce and which texts the parser takes.
 * Most tests run a table of inputs against literal results; others write a value, read it back and
 * compare, which catches losses a table would miss. The writers fail as a whole: one invalid UTF-8
 * byte turns a string into an empty literal, and one bad string or non-finite number turns a whole
 * value into "{}". The parser takes only an object or an array at the top, so the tests wrap
 * single values in an array or use Boost's parser directly.
 */
#include "base/Json.h"
#include "tests/support/HeadlessProcess.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace {

using namespace std::string_literals;

// A slash is escaped so that "</script>" in a text cannot close the script element around it.
// U+2028 and U+2029 each become one space, while their neighbour U+2027 passes unchanged. Rows
// with a NUL need the s suffix, since a plain literal would end there. Invalid UTF-8 gives an
// empty literal, not the good part: "bad \xFF" does not become "bad ".
TEST(Json, QuoteTable) {
    struct Row {
        std::string text;
        std::string quoted;
    } rows[] = {
        {"abc", R"("abc")"},
        {"", R"("")"},
        {"a/b", R"("a\/b")"},
        {"</script>", R"("<\/script>")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"t\tn\nr\r", R"("t\tn\nr\r")"},
        {"b\bf\f", R"("b\bf\f")"},
        {"\x01\x1f"s, R"("\u0001\u001f")"},
        {"nul\0end"s, R"("nul\u0000end")"},
        {"\x7f", "\"\x7f\""},
        {"Ünïcode ñ", R"("Ünïcode ñ")"},
        {"مجلد كوفا", R"("مجلد كوفا")"},
        {"emoji \xF0\x9F\x8E\xB5", "\"emoji \xF0\x9F\x8E\xB5\""},
        {"a\xE2\x80\xA8z", R"("a z")"},
        {"a\xE2\x80\xA9z", R"("a z")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("  ")"},
        {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""}, // U+2027 is left alone
        {"bad \xFF", R"("")"},
        {"cut \xE2\x80", R"("")"},
        {"overlong \xC0\xAF", R"("")"},
        {"surrogate \xED\xA0\x80", R"("")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(jsQuote(row.text), row.quoted);
    }
}

// The text leaves out U+2028 and U+2029, which jsQuote replaces with spaces and which therefore
// could not read back the same.
TEST(Json, QuotedTextReadsBackAsTheSameString) {
    const std::string text = "/a \"b\" \\c\x01\x1f\ttab é ☃ \xF0\x9F\x8E\xB5";
    // Boost's parser, because parseJson refuses a bare string at the top level.
    const auto literal = boost::json::parse(jsQuote(text));
    ASSERT_TRUE(literal.is_string());
    EXPECT_EQ(literal.get_string(), text);
}

TEST(Json, EveryAsciiCharacterAtEveryPlaceOfALongText) {
    // Long plain runs are skipped word by word; a character that needs
    // escaping must be found wherever it falls.
    for (int c = 0; c < 128; ++c) {
        // Twenty places take the character through two full blocks of eight bytes and a tail of
        // four.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = static_cast<char>(c);
            const std::string quoted = jsQuote(text);
            const auto literal = boost::json::parse(quoted);
            ASSERT_TRUE(literal.is_string()) << c << " at " << at;
            EXPECT_EQ(literal.get_string(), text) << c << " at " << at;
            // Starts after the opening quote and stops before the closing one, so i - 1 is a valid
            // index and the outer quotes are not taken for unescaped ones. A slash at place 3
            // gives "aaa\/aaa…", where the byte before the slash is the backslash.
            for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
                const auto byte = static_cast<unsigned char>(quoted[i]);
                EXPECT_GE(byte, 0x20) << c << " at " << at;
                if (quoted[i] == '/' || quoted[i] == '"') {
                    EXPECT_EQ(quoted[i - 1], '\\') << c << " at " << at;
                }
            }
        }
    }
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, "abcdef" would become part of \xff.
    EXPECT_EQ(jsQuote("abcdefgh\xff"
                      "abcdefgh"),
              R"("")");
    // The lead byte of a two-byte character as the sixteenth and last byte, with nothing after it
    // to complete it.
    EXPECT_EQ(jsQuote("abcdefghabcdefg\xC3"), R"("")");
}

// Unlike jsQuote, jsonText keeps line separators. Integers are written in full over the signed and
// unsigned 64-bit ranges, and a whole double loses its point, so 3.0 is written as 3. Keys follow
// the same escaping and UTF-8 rules as values. A failure deep inside replaces the outermost value
// too, so even an array becomes "{}".
TEST(Json, TextTable) {
    struct Row {
        const char* name;
        JsonValue value;
        std::string text;
    } rows[] = {
        {"empty object", JsonObject{}, "{}"},
        {"empty array", JsonArray{}, "[]"},
        {"scalars", JsonArray{nullptr, true, false, "s"}, R"([null,true,false,"s"])"},
        {"integers",
         JsonArray{0, -1, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::uint64_t>::max()},
         "[0,-1,-9223372036854775808,18446744073709551615]"},
        {"doubles", JsonArray{0.5, -2.25, 1e300, 0.1}, "[0.5,-2.25,1e+300,0.1]"},
        {"whole double", JsonArray{3.0}, "[3]"},
        {"nested", JsonObject{{"a", JsonArray{JsonObject{{"b/c", "d/e"}}}}},
         R"({"a":[{"b\/c":"d\/e"}]})"},
        {"line separator kept", JsonArray{"a\xE2\x80\xA8"}, "[\"a\xE2\x80\xA8\"]"},
        {"not finite", JsonArray{1, std::numeric_limits<double>::infinity()}, "{}"},
        {"nan deep", JsonObject{{"x", JsonArray{std::numeric_limits<double>::quiet_NaN()}}}, "{}"},
        {"invalid UTF-8 value", JsonObject{{"a", "\xC3"}}, "{}"},
        {"invalid UTF-8 key", JsonObject{{"\xFF", 1}}, "{}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(jsonText(row.value), row.text);
    }
}

// Includes the smallest positive double, 5e-324, and the largest finite one, where too few digits
// or a rounding slip would show.
TEST(Json, DoublesReadBackExactly) {
    for (double d : {0.1, 1.0 / 3.0, 123456.789, -1e-300, 5e-324, 1.7976931348623157e308}) {
        SCOPED_TRACE(d);
        const auto back = parseJson(jsonText(JsonArray{d}));
        ASSERT_TRUE(back);
        // to_number converts from whichever kind of number the parser chose.
        EXPECT_EQ(back->get_array().at(0).to_number<double>(), d);
    }
}

// Zero, false and -1 must be written like other values, not left out as defaults. Comparing values
// instead of text leaves the order of the members open.
TEST(Json, ObjectMembersAllWritten) {
    const JsonObject object{{"pos", 250}, {"dur", 0}, {"playing", false}, {"index", -1}};
    const auto back = parseJson(jsonText(object));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, JsonValue(object));
}

// Works on bytes and does not judge the UTF-8: a cut sequence passes through. In the second case
// E2 80 is followed by a full separator, so after the failed match the search must start again at
// the next E2 and not skip past it.
TEST(Json, WithoutLineSeparators) {
    EXPECT_EQ(withoutLineSeparators("a\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA8z"), "a   z");
    EXPECT_EQ(withoutLineSeparators("\xE2\x80\xE2\x80\xA9"), "\xE2\x80 ");
    EXPECT_EQ(withoutLineSeparators("tail \xE2\x80"), "tail \xE2\x80");
    EXPECT_EQ(withoutLineSeparators("\xE2\x80\x94"), "\xE2\x80\x94"); // an em dash stays
}

// Strict JSON with white space around it, and nothing else after the value; even a trailing NUL
// counts as something. Nesting 512 deep must work and 100000 deep must be refused; the rows leave
// open where between them the limit lies.
TEST(Json, ParseTable) {
    struct Row {
        std::string text;
        bool accepted;
    } rows[] = {
        {"{}", true},
        {"[]", true},
        {R"([{"a":1},{"b":[true,null]}])", true},
        {" \t\r\n{\"a\":\"\\u00e9\"} \n", true},
        {R"({"a":"\ud83c\udfb5"})", true},
        {"\"play\"", false},
        {"5", false},
        {"true", false},
        {"null", false},
        {"", false},
        {"   ", false},
        {"{} x", false},
        {"{}{}", false},
        {"[] ,", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[1] // note", false},
        {"/* c */ []", false},
        {"{a:1}", false},
        {"['a']", false},
        {"[01]", false},
        {"[NaN]", false},
        {"[Infinity]", false},
        {"[\"\xFF\"]", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"\xEF\xBB\xBF[]", false}, // a byte order mark is not white space
        {"[\"tab\tinside\"]", false},
        {"[1]\0"s, false},
        {std::string(512, '[') + std::string(512, ']'), true},
        {std::string(100000, '[') + std::string(100000, ']'), false},
    };
    for (const auto& row : rows) {
        // Cut to 40 bytes because the deepest row is 200000 characters long.
        SCOPED_TRACE(row.text.substr(0, 40));
        EXPECT_EQ(parseJson(row.text).has_value(), row.accepted);
    }
}

// A text cut inside a surrogate pair reaches the native side as a lone
// escape; it reads as U+FFFD and the rest of the message is kept.
TEST(Json, LoneSurrogateEscapesReadAsReplacementCharacters) {
    // U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string text;
        std::string read; // the string of the one-element array
    } rows[] = {
        {R"(["\ud83d"])", fffd},
        {R"(["\udfb5"])", fffd},
        {R"(["a\ud83db"])", "a" + fffd + "b"},
        {R"(["\ud83d\ud83d\udfb5"])", fffd + "\xF0\x9F\x9E\xB5"},
        {R"(["\udfb5\ud83d"])", fffd + fffd},
        {R"(["\ud83d\u0041"])", fffd + "A"},
        {R"(["\uD83D\uDFB5"])", "\xF0\x9F\x9E\xB5"},
        {R"(["\ud83c\udfb5"])", "\xF0\x9F\x8E\xB5"},
        {R"(["\\ud800"])", "\\ud800"},
        {R"(["\\\ud800"])", "\\" + fffd},
        {R"(["\ud800\n"])", fffd + "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto value = parseJson(row.text);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->at(0).as_string(), row.read);
    }
    // In a key too, and in a message of many members.
    const auto message = parseJson(R"({"fn":"prefsSet","args":["{\"t\":\"\ud83d\"}"],"\udc00":1})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("fn"), "prefsSet");
    EXPECT_TRUE(message->as_object().contains(fffd));
    // What was broken before stays broken.
    for (const char* text : {R"(["\ud83"])", R"(["\ud83d)", R"(["\uzzzz"])"}) {
        SCOPED_TRACE(text);
        // Too few digits, a text that ends inside the string, and letters that are no hex digits:
        // reading lone surrogates leniently must not let these through.
        EXPECT_FALSE(parseJson(text));
    }
}

TEST(Json, ParseKeepsValues) {
    const auto value = parseJson(R"({"s":"a\/b","i":-3,"d":2.5,"u":18446744073709551615})");
    ASSERT_TRUE(value && value->is_object());
    const auto& object = value->get_object();
    EXPECT_EQ(object.at("s"), "a/b");
    EXPECT_EQ(object.at("i"), -3);
    EXPECT_EQ(object.at("d"), 2.5);
    // The largest unsigned 64-bit number; going through a double would round it up by one.
    EXPECT_EQ(object.at("u").as_uint64(), 18446744073709551615u);
}

TEST(Json, TextKeepingSlashesDiffersOnlyInTheSlashes) {
    const JsonValue value = JsonObject{
        {"path", "/lib/a b/é \"q\" \\ \t.mp3"},
        {"url", "kova://m/L2xpYi9h"},
        {"n", JsonArray{1, 2.5, nullptr, true}},
    };
    const std::string plain = jsonTextKeepingSlashes(value);
    // Works as a check because the value has no backslash right before a slash; that would be
    // written as \\/ and match as well.
    EXPECT_EQ(plain.find("\\/"), std::string::npos);
    std::string escaped;
    for (const char c : plain) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped.push_back(c);
    }
    // Slashes are the only difference allowed, so escaping them by hand must give jsonText's
    // output byte for byte.
    EXPECT_EQ(escaped, jsonText(value));
    EXPECT_EQ(boost::json::parse(plain), value);
    EXPECT_EQ(jsonTextKeepingSlashes(JsonObject{{"bad", "\xFF"}}), "{}");
}

TEST(Json, ScriptStringTable) {
    struct Row {
        std::string text;
        std::string literal;
    } rows[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"a/b \"q\"", "'a/b \"q\"'"},
        {R"({"path":"\/x"})", R"('{"path":"\\/x"}')"},
        {"it's", R"('it\'s')"},
        {"</script>", R"('\u003c/script>')"},
        {"t\tn\nr\r", R"('t\tn\nr\r')"},
        {"\x01\x1f\x7f"s, "'\\u0001\\u001f\x7f'"},
        {"nul\0end"s, R"('nul\u0000end')"},
        {"é", R"('\u00e9')"},
        {"مجلد", R"('\u0645\u062c\u0644\u062f')"},
        {"\xF0\x9F\x8E\xB5", R"('\ud83c\udfb5')"},
        {"a\xE2\x80\xA8z\xE2\x80\xA9", "'a z '"},
        {"\xE2\x80\xA7", R"('\u2027')"},
        {"bad \xFF", "''"},
        {"cut \xE2\x80", "''"},
        {"overlong \xC0\xAF", "''"},
        {"surrogate \xED\xA0\x80", "''"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(scriptString(row.text), row.literal);
    }
}

TEST(Json, ScriptStringsAreAsciiAndReadBackAsTheSameText) {
    // Every ASCII character at every place of a text long enough for the
    // word-by-word skipping, then some text beyond ASCII.
    std::vector<std::string> texts;
    for (int c = 0; c < 128; ++c) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = static_cast<char>(c);
            texts.push_back(text);
        }
    }
    texts.push_back("/a \"b\" \\c\x01\x1f\ttab é ☃ \xF0\x9F\x8E\xB5 'q' <p>");
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const std::string literal = scriptString(text);
        // No control character may stand raw, as a line break would end the literal early.
        for (const char c : literal)
            ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 &&
                        static_cast<unsigned char>(c) < 0x80);
        EXPECT_EQ(literal.find("</"), std::string::npos);
        EXPECT_EQ(test::scriptStringValue(literal), text);
    }
}

// Keys are quoted like strings, numbers and booleans look as in JSON. The \/ inside the "browse"
// text becomes \\/, so the script sees \/ again.
TEST(Json, ScriptLiteralWritesValuesLikeJsonWithScriptStrings) {
    const JsonValue value = JsonObject{{"docs", "/lib/é"},
                                       {"n", 12},
                                       {"d", 1.5},
                                       {"list", JsonArray{true, nullptr, "it's"}},
                                       {"browse", JsonObject{{"/lib", R"({"path":"\/lib"})"}}}};
    EXPECT_EQ(scriptLiteral(value),
              R"({'docs':'/lib/\u00e9','n':12,'d':1.5,'list':[true,null,'it\'s'],)"
              R"('browse':{'/lib':'{"path":"\\/lib"}'}})");
    // The same input through both variants: the first turns the separators into spaces, the second
    // keeps them as escapes.
    EXPECT_EQ(scriptLiteral(JsonArray{"a\u2028b\u2029"}), "['a b ']");
    EXPECT_EQ(scriptLiteralKeepingLineSeparators(JsonArray{"a\u2028b\u2029"}),
              R"(['a\u2028b\u2029'])");
    EXPECT_EQ(scriptLiteral(JsonObject{{"bad", "\xFF"}}), "{}");
    EXPECT_EQ(scriptLiteral(JsonObject{{"nan", std::numeric_limits<double>::quiet_NaN()}}), "{}");
}

} // namespace
} // namespace kova
