/*
 * Checks the data a page starts from: a JSON snapshot of preferences, permissions, folders and
 * listings, and the script that assigns it to window.__KOVA. The snapshots are built from real
 * temporary folders and parsed back, so they are compared as values and not by layout. The last
 * test hands the script builder a small snapshot of its own and looks at the start, the end and
 * two landmarks between.
 */
#include "bridge/BootstrapScript.h"
#include "bridge/MediaLibrary.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

TEST(BootstrapScript, SnapshotHoldsItsEightMembers) {
    test::TempDir tmp;
    const std::string docs = tmp.mkdir("Kova");
    tmp.write("Kova/a.mp3");
    tmp.write("Kova/sub/b.mp4");
    tmp.write("Kova/sub/line\u2028break.mp3");
    const SystemFiles files{tmp.path() + "/none", tmp.path() + "/none", {}};

    const std::string text = snapshotText(std::nullopt, docs, files);
    // U+2028 is legal inside JSON text, but older JavaScript engines take it as a line end within
    // a string literal, so it must not stand raw in text that goes into a script.
    EXPECT_EQ(text.find("\u2028"), std::string::npos);
    const auto parsed = parseJson(text);
    ASSERT_TRUE(parsed && parsed->is_object());
    const JsonObject& snapshot = parsed->as_object();
    EXPECT_EQ(snapshot.size(), 8u);
    EXPECT_EQ(snapshot.at("prefs"), "{}");
    EXPECT_EQ(snapshot.at("info"),
              R"({"version":"1.0.37","code":"1037","pkg":"org.kova.Player","platform":"linux"})");
    EXPECT_EQ(snapshot.at("perm"), R"({"media":true,"notif":true,"allFiles":true})");
    // This member is JSON text inside a string, so it needs a parse of its own. Its counts follow
    // from the files above: two .mp3, one .mp4, three items.
    const auto diag = parseJson(std::string(snapshot.at("diag").as_string()));
    ASSERT_TRUE(diag);
    EXPECT_EQ(*diag, (JsonObject{{"device", "Linux"},
                                 {"sdk", ""},
                                 {"version", "1.0.37"},
                                 {"code", "1037"},
                                 {"perms", {{"media", true}, {"notif", true}, {"allFiles", true}}},
                                 {"counts", {{"audio", 2}, {"video", 1}, {"items", 3}}},
                                 {"store", {{"folder", docs}}},
                                 {"prefs", JsonObject()}}));
    EXPECT_EQ(snapshot.at("roots"),
              JsonValue(jsonText(JsonArray{JsonObject{{"name", "مجلد كوفا"}, {"path", docs}}})));
    EXPECT_EQ(snapshot.at("docs"), JsonValue(docs));
    EXPECT_EQ(snapshot.at("state"), "{}");
    // The browse map as browseMap gives it, but for the line separator.
    JsonObject browse = browseMap(docs);
    for (auto& member : browse)
        member.value() = withoutLineSeparators(std::string(member.value().as_string()));
    EXPECT_EQ(snapshot.at("browse"), browse);
}

TEST(BootstrapScript, StoredPreferencesGoInAsText) {
    test::TempDir tmp;
    const struct {
        std::optional<std::string> stored;
        const char* expected;
    } cases[] = {
        {std::nullopt, "{}"},
        {"", ""},
        {R"({"theme":"dark"})", R"({"theme":"dark"})"},
        {"\xff not text", "{}"},
    };
    // Stored text is not checked for being JSON: an empty string stays empty. A missing value or
    // bytes that are not UTF-8 give "{}".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto parsed = parseJson(snapshotText(c.stored, tmp.path()));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->at("prefs"), c.expected);
    }
}

TEST(BootstrapScript, ScriptWrapsTheSnapshotAsAnObjectLiteral) {
    const std::string script = bootstrapScript(R"({"docs":"\/x"})");
    // The "\/" must come through unchanged, as the snapshot is pasted in and not encoded again.
    EXPECT_TRUE(script.starts_with("(function () {\n  window.__KOVA = {\"docs\":\"\\/x\"};"));
    EXPECT_TRUE(script.ends_with("})();\n"));
    EXPECT_NE(script.find("window.KovaNative = {"), std::string::npos);
    EXPECT_NE(script.find("document.addEventListener(\"error\""), std::string::npos);
}

} // namespace
} // namespace kova
