#include "bridge/ScanEvent.h"
#include "bridge/MediaLibrary.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace kova {
namespace {

JsonValue parsed(const std::string& text) {
    return boost::json::parse(text);
}

// Entries as text once read back: this JSON reader may take a number's last
// bit differently from a script engine's, but it reads the same digits the
// same way, and the event writes each number with the digits of the entries'
// own text.
std::string readBack(const JsonArray& entries) {
    return jsonText(parsed(jsonText(entries)));
}

// The event's columns make the library's own entries again, in their order
// and with their members in order, whatever the names hold and wherever a
// folder's path falls among the URL code's groups of three bytes.
TEST(ScanEventTest, ColumnsMakeTheSameEntries) {
    test::TempDir tmp;
    const std::string library = tmp.mkdir("Kova");
    for (const char* name : {
             "top.mp3",
             "Ärger & Söhne.FLAC",
             "a.b.c.ogg",
             "quote \" and \\ back.m4a",
             "comma, semicolon; tab\there.opus",
             "line\u2028sep\u2029para.mp3",
             "emoji 🎵.wav",
             "<b>bold.mkv",
             "x.mp4",
             "Cafe\u0301.mp3",
             "Café.mp3",
             "${x} `tick`.webm",
             "a/one.mp3",
             "ab/two.mp3",
             "abc/three.mp3",
             "abcd/four.mkv",
             "abc/d/e/deep.mp3",
             "مجلد/ملف.mp3",
             "notes.txt",
             ".hidden/x.mp3",
         }) {
        tmp.write(std::string("Kova/") + name, name);
    }
    const JsonArray entries = mediaFiles(library);
    ASSERT_EQ(entries.size(), 18u);
    const JsonValue event = parsed(scanEventText(entries));
    EXPECT_EQ(event.at("type"), "scan");
    EXPECT_EQ(jsonText(test::scanEntries(event)), readBack(entries));
    // One row per folder and per type, not per file.
    EXPECT_EQ(event.at("folders").as_array().size(), 7u);
    EXPECT_EQ(event.at("types").as_array().size(), 9u);
}

TEST(ScanEventTest, AnEmptyLibraryHasNoEntries) {
    const JsonValue event = parsed(scanEventText({}));
    EXPECT_EQ(event.at("type"), "scan");
    EXPECT_TRUE(test::scanEntries(event).empty());
    EXPECT_EQ(event.at("files").at("names"), "");
}

} // namespace
} // namespace kova
