/*
 * Drives a separate headless player process over JSON lines and checks what it prints while it
 * plays a queue, restarts, meets files it cannot play and gets malformed input. A test writes
 * commands to the process's input and waits for matching output lines. Reading consumes lines, so
 * the waits have to stand in the order in which the events come. State events appear once the
 * "load" command has been sent, so a test that watches playback sends it first. A normal run ends
 * with closing the input and waiting for exit code 0. The library and configuration folders
 * outlive a process, which lets a test start another one on what the last one left.
 */
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace kova {
namespace {

using test::eventOfType;
using test::HeadlessProcess;
using test::startHeadless;

// A sine tone of `seconds` made by ffmpeg.
bool makeTone(const std::string& path, int seconds, int frequency) {
    // ffmpeg picks the format from the extension of the path, so the same call makes an mp3 or an
    // ogg. The path stands in single quotes for the shell and must not contain one itself.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" +
                                std::to_string(frequency) + ":duration=" + std::to_string(seconds) +
                                " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// Without arguments the command still carries an empty "args" array: post("pause") gives
// {"post":{"fn":"pause","args":[]}}.
JsonValue post(std::string_view fn, JsonArray args = {}) {
    return JsonObject{{"post", JsonObject{{"fn", fn}, {"args", std::move(args)}}}};
}

// The returned predicate holds its own copy of the test, so it may outlive this call. A line that
// is no state event gives false, which makes readUntil pass over it.
std::function<bool(const JsonValue&)> stateWhere(std::function<bool(const JsonObject&)> test) {
    return [test](const JsonValue& line) {
        const auto event = eventOfType(line, "state");
        return event && test(event->get_object());
    };
}

using HeadlessHostTest = test::HeadlessFixture;

TEST_F(HeadlessHostTest, PlaysAQueueOfTwoFiles) {
    const std::string first = library + "/one.mp3";
    const std::string second = library + "/two.ogg";
    ASSERT_TRUE(makeTone(first, 3, 440));
    ASSERT_TRUE(makeTone(second, 3, 660));

    process->send(JsonObject{{"load", true}});
    // The queue travels as JSON text inside a string argument, not as a nested array. The second
    // item has no title on purpose of coverage: a path alone must do.
    const std::string queue = jsonText(
        JsonArray{JsonObject{{"path", first}, {"title", "One"}}, JsonObject{{"path", second}}});
    // The second argument is the index at which playback starts.
    process->send(post("loadQueue", {queue.c_str(), 0}));

    // The track event, then the state push that follows it.
    const auto track = process->readUntil(
        [](const JsonValue& line) { return eventOfType(line, "track").has_value(); }, 10);
    ASSERT_TRUE(track);
    EXPECT_EQ(eventOfType(*track, "track"), JsonValue(JsonObject{{"type", "track"}, {"index", 0}}));
    // Reads the very next line instead of searching, so any other output between the track event
    // and the state push fails the test.
    const auto pushed = process->readLine(5);
    ASSERT_TRUE(pushed && eventOfType(*pushed, "state"));
    EXPECT_EQ(eventOfType(*pushed, "state")->at("index"), 0);

    // The push timer reports the position moving while it plays.
    const auto early =
        process->readUntil(stateWhere([](const JsonObject& s) {
                               return s.at("playing") == true && s.at("pos").as_int64() > 0;
                           }),
                           10);
    ASSERT_TRUE(early);
    const std::int64_t earlyPos = eventOfType(*early, "state")->at("pos").as_int64();
    // Positions are in milliseconds. If the first push seen says 200, this waits for one of 800 or
    // more, which a position that is set once and then stands still never reaches.
    const auto later = process->readUntil(stateWhere([&](const JsonObject& s) {
                                              return s.at("playing") == true &&
                                                     s.at("pos").as_int64() >= earlyPos + 600;
                                          }),
                                          10);
    ASSERT_TRUE(later);
    const auto laterState = eventOfType(*later, "state");
    EXPECT_EQ(laterState->at("index"), 0);
    EXPECT_NEAR(static_cast<double>(laterState->at("dur").as_int64()), 3000, 100);

    process->send(post("pause"));
    ASSERT_TRUE(process->readUntil(
        stateWhere([](const JsonObject& s) { return s.at("playing") == false; }), 10));

    // Pushes with the position from before the seek may still arrive, so the wait passes over all
    // that lie outside 1450 to 1550.
    process->send(post("seek", {1500}));
    const auto sought = process->readUntil(stateWhere([](const JsonObject& s) {
                                               const auto pos = s.at("pos").as_int64();
                                               return pos >= 1450 && pos <= 1550;
                                           }),
                                           10);
    ASSERT_TRUE(sought);
    EXPECT_EQ(eventOfType(*sought, "state")->at("playing"), false);

    // The player is paused already, so "playing" being false proves nothing here; the duration
    // falling to 0 is what tells stopped from paused.
    process->send(post("stop"));
    ASSERT_TRUE(process->readUntil(stateWhere([](const JsonObject& s) {
                                       return s.at("playing") == false && s.at("dur") == 0;
                                   }),
                                   10));

    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
}

// Quit in the middle of the third item at 1.5x with shuffle and repeat on:
// the next start shows that item paused where it stood, with the same modes,
// before the page has loaded; a file gone meanwhile is left out, and a
// damaged store is passed over.
TEST_F(HeadlessHostTest, PlaybackIsRestoredPausedAtTheNextStart) {
    JsonArray items;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(library + "/item" + std::to_string(i) + ".ogg");
        // Ten seconds last almost seven at 1.5x, long enough for item 2 to be still playing when
        // the input closes.
        ASSERT_TRUE(makeTone(paths.back(), 10, 300 + 100 * i));
        items.push_back(JsonObject{{"path", paths.back()}, {"title", "Item " + std::to_string(i)}});
    }
    process->send(JsonObject{{"load", true}});
    process->send(post("setSpeed", {1.5}));
    process->send(post("setShuffle", {true}));
    process->send(post("setRepeat", {"all"}));
    // The index counts places in the queue as sent, even with shuffle on: starting at 2 must
    // report 2.
    process->send(post("loadQueue", {jsonText(items).c_str(), 2}));
    const auto playing =
        process->readUntil(stateWhere([](const JsonObject& s) {
                               return s.at("index") == 2 && s.at("pos").as_int64() > 1500;
                           }),
                           10);
    ASSERT_TRUE(playing);
    process->closeInput();
    // The process must be gone before the next one starts on the same configuration folder.
    ASSERT_EQ(process->wait(10), 0);
    // This is the last position read, not the one at the exit. The process played on for a moment
    // after it, so the restored position is checked as a range from here to one second later.
    const auto quitAt = eventOfType(*playing, "state")->at("pos").as_int64();

    // The runs build on each other: the second restores what the first left behind after playing
    // briefly. Removing item 1 leaves items 0, 2 and 3, so "Item 2" moves from index 2 to index 1.
    struct Run {
        const char* name;
        std::function<void()> before;
        std::int64_t index;
        bool samePosition;
    } runs[] = {
        {"as it was", [] {}, 2, true},
        {"a file gone", [&] { std::remove(paths[1].c_str()); }, 1, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // Runs while no process is alive, so the change is found at the start and not during
        // playback.
        run.before();
        process = startHeadless(folder, library);
        // The desktop's controls show the item before the page loads.
        const auto shown = process->readUntil(
            [](const JsonValue& l) {
                return l.is_object() && l.as_object().contains("nowPlaying");
            },
            10);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->at("nowPlaying").at("title"), "Item 2");
        // Sent only after the controls have shown the item, which proves that they did not wait
        // for the page.
        process->send(JsonObject{{"load", true}});
        // Accepts any state, so the checks below see the very first push and not a later,
        // corrected one.
        const auto first =
            process->readUntil(stateWhere([](const JsonObject&) { return true; }), 10);
        ASSERT_TRUE(first);
        const auto state = eventOfType(*first, "state")->get_object();
        EXPECT_EQ(state.at("index"), run.index);
        EXPECT_EQ(state.at("playing"), false);
        EXPECT_EQ(state.at("repeat"), "all");
        EXPECT_EQ(state.at("shuffle"), true);
        if (run.samePosition) {
            EXPECT_GE(state.at("pos").as_int64(), quitAt);
            EXPECT_LT(state.at("pos").as_int64(), quitAt + 1000);
        }
        process->send(post("play"));
        EXPECT_TRUE(process->readUntil(stateWhere([&](const JsonObject& s) {
                                           return s.at("playing") == true &&
                                                  s.at("index") == run.index;
                                       }),
                                       10));
        process->closeInput();
        EXPECT_EQ(process->wait(10), 0);
    }

    // A damaged store: the program starts as new.
    std::ofstream(folder.path() + "/config/kova/playback", std::ios::trunc) << "{\"vers";
    // The stream above is a temporary and closes at the end of its statement, so the cut-off text
    // is written before this process starts.
    process = startHeadless(folder, library);
    process->send(JsonObject{{"load", true}});
    const auto fresh = process->readUntil(stateWhere([](const JsonObject&) { return true; }), 10);
    ASSERT_TRUE(fresh);
    // An index of -1 means that no item is current.
    EXPECT_EQ(eventOfType(*fresh, "state")->at("index"), -1);
    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
}

// Without a display, files of every kind in the queue: a video plays its
// sound; what cannot play is reported once; the main loop keeps turning (the
// push timer goes on) and the program lives.
TEST_F(HeadlessHostTest, EveryKindOfFileWithoutADisplay) {
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=15:duration=3";
    const auto ffmpeg = [](const std::string& arguments) {
        return std::system(("ffmpeg -nostdin -loglevel error -y " + arguments).c_str()) == 0;
    };
    ASSERT_TRUE(ffmpeg(picture + " -f lavfi -i sine=duration=3 -c:v mpeg4 -c:a aac -shortest '" +
                       library + "/clip.mp4'"));
    // Only a picture goes in, so the file is a valid video without an audio stream.
    ASSERT_TRUE(ffmpeg(picture + " -c:v mpeg4 '" + library + "/silent.mkv'"));
    // Opening a pipe that has no writer blocks the reader, so this row would hang a program that
    // opened it like a plain file.
    ASSERT_EQ(::mkfifo((library + "/pipe.ogg").c_str(), 0600), 0);
    // Lies beside the library folder, not in it. Its content is no audio either, yet the expected
    // reason is its place.
    const std::string outside = folder.write("elsewhere.mp3", "not in the library");
    struct Row {
        std::string path;
        const char* reason; // null: it plays
    } rows[] = {
        {library + "/clip.mp4", nullptr},      {library + "/silent.mkv", "no sound"},
        {library + "/pipe.ogg", "not a file"}, {library + "/gone.mp3", "missing"},
        {outside, "outside library"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Each row gets a new process, so the failures counted below belong to one file. Empty
        // display variables replace those of the desktop the tests may run on.
        process = startHeadless(folder, library, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        process->send(JsonObject{{"load", true}});
        const std::string queue = jsonText(JsonArray{JsonObject{{"path", row.path}}});
        process->send(post("loadQueue", {queue.c_str(), 0}));
        if (row.reason) {
            const auto failed = process->readUntil(
                [](const JsonValue& line) { return eventOfType(line, "failed").has_value(); }, 10);
            ASSERT_TRUE(failed);
            EXPECT_EQ(eventOfType(*failed, "failed")->at("reason"), row.reason);
        } else {
            EXPECT_TRUE(process->readUntil(stateWhere([](const JsonObject& s) {
                                               return s.at("playing") == true &&
                                                      s.at("pos").as_int64() > 500;
                                           }),
                                           10));
        }
        // The push timer still ticks: the main loop turns.
        for (int push = 0; push < 3; ++push)
            EXPECT_TRUE(process->readUntil(stateWhere([](const JsonObject&) { return true; }), 2));
        // Counted after three more pushes, which gives a repeated report time to show up. The
        // comparison adds 0 or 1 for each line.
        int failures = 0;
        for (const auto& line : process->lines)
            failures += line.find("failed") != std::string::npos;
        EXPECT_EQ(failures, row.reason ? 1 : 0);
        process->closeInput();
        EXPECT_EQ(process->wait(10), 0);
    }
}

TEST_F(HeadlessHostTest, IgnoresBadLinesAndEndsWithItsInput) {
    // Covers text that is not JSON, JSON of the wrong shape, unknown keys, wrong value types, a
    // valid command with text after it, and a byte that is not UTF-8.
    for (const char* line : {"", "garbage", "[1,2]", "\"post\"", "{\"post\":", "{\"unknown\":1}",
                             "{\"post\":\"play\"}", "{\"post\":{\"fn\":5}}", "{\"load\":\"yes\"}",
                             "{\"post\":{\"fn\":\"haptic\"}} trailing", "{\"post\":\"\xff\"}"})
        ASSERT_TRUE(process->sendText(line));
    // Serves as a marker: its answer must be the next line out, so none of the bad lines above
    // produced output. Had the "haptic" with trailing text been accepted, a second answer would
    // turn up where the settings line is expected.
    ASSERT_TRUE(process->send(post("haptic")));
    const auto haptic = process->readLine(10);
    ASSERT_TRUE(haptic);
    EXPECT_EQ(*haptic, JsonValue(JsonObject{{"haptic", true}}));

    // Before the page loads, pushes are skipped; a last line without its line
    // end still counts.
    ASSERT_TRUE(process->sendBytes("{\"post\":{\"fn\":\"openSettings\",\"args\":[]}}"));
    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
    // Output written before the exit can still be read after it. The read that follows finds
    // nothing, so the unfinished line was handled exactly once.
    EXPECT_EQ(process->readLine(1), JsonValue(JsonObject{{"settings", true}}));
    EXPECT_FALSE(process->readLine(1));
}

} // namespace
} // namespace kova
