#include "server/PathCodec.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kova {
namespace {

using test::HeadlessProcess;

// `kova --headless` importing files: opened from another application, and
// picked in the file picker.
class HeadlessImportTest : public test::HeadlessFixture {
  protected:
    // The next event other than a state push, as its "type", or "picker" when
    // the picker is shown; "nothing" when the output ends first.
    std::string nextAction() {
        const auto line = process->readUntil(
            [](const JsonValue& line) {
                const auto event = test::eventOf(line);
                if (event && event->is_object())
                    return event->at("type") != "state";
                return line.is_object() && line.as_object().contains("picker");
            },
            20);
        if (!line)
            return "nothing";
        if (const auto event = test::eventOf(*line)) {
            last = *event;
            return std::string(event->at("type").as_string());
        }
        return std::string(line->as_object().begin()->key());
    }

    std::vector<std::string> libraryNames() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(library))
            names.push_back(item.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    JsonValue last;
};

TEST_F(HeadlessImportTest, OpenedFileIsCopiedRescannedAndAnnounced) {
    const std::string source = folder.write("elsewhere/clip.mkv", "video bytes");
    process->send(JsonObject{{"load", true}});
    process->send(JsonObject{{"open", source}});
    EXPECT_EQ(nextAction(), "scan");
    ASSERT_EQ(last.at("list").as_array().size(), 1u);
    EXPECT_EQ(last.at("list").at(0).at("path"), JsonValue(library + "/clip.mkv"));
    EXPECT_EQ(nextAction(), "intent");
    EXPECT_EQ(last.at("uri"), JsonValue(test::expectedMediaUrl(library + "/clip.mkv")));
    EXPECT_EQ(last.at("mime"), "video/mp4");

    process->send(JsonObject{{"open", source}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_EQ(nextAction(), "intent");
    EXPECT_EQ(last.at("uri"), JsonValue(test::expectedMediaUrl(library + "/clip 1.mkv")));

    process->send(JsonObject{{"open", folder.path() + "/missing.mp3"}});
    EXPECT_EQ(nextAction(), "perm");
    EXPECT_EQ(libraryNames(), (std::vector<std::string>{"clip 1.mkv", "clip.mkv"}));
}

TEST_F(HeadlessImportTest, PickerAnswerIsCopiedThenRescannedThenPerm) {
    folder.write("Kova/song.mp3", "old");
    folder.mkdir("Kova/talk.m4a");
    process->send(JsonObject{{"load", true}});

    // Dismissed: nothing follows.
    process->send(JsonObject{{"post", JsonObject{{"fn", "pickFolder"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "picker");
    process->send(JsonObject{{"pick", JsonArray{}}});

    process->send(JsonObject{{"post", JsonObject{{"fn", "pickFolder"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "picker");
    process->send(JsonObject{
        {"pick", JsonArray{folder.write("a/song.mp3", "a"), folder.write("b/song.mp3", "b"),
                           folder.write("a/talk.m4a", "t"), folder.path() + "/a/missing.ogg"}}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_EQ(last.at("list").as_array().size(), 4u);
    EXPECT_EQ(nextAction(), "perm");
    EXPECT_EQ(libraryNames(), (std::vector<std::string>{"song 1.mp3", "song 2.mp3", "song.mp3",
                                                        "talk 1.m4a", "talk.m4a"}));
    EXPECT_EQ(test::readFile(library + "/song.mp3"), "old");
    EXPECT_EQ(test::readFile(library + "/song 2.mp3"), "b");

    // A second answer without a new request is not a pick.
    process->send(JsonObject{{"pick", JsonArray{folder.write("c/late.mp3")}}});
    process->closeInput();
    EXPECT_EQ(nextAction(), "nothing");
    EXPECT_EQ(process->wait(20), 0);
    EXPECT_FALSE(std::filesystem::exists(library + "/late.mp3"));
}

} // namespace
} // namespace kova
