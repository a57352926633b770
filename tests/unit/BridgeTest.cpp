/*
 * Feeds page messages to a Bridge wired to fakes and checks what they do to the engine, the audio
 * player, the preferences, the desktop and the page. A message goes in through receive, the
 * scripts it causes wait in the fake main queue, and flush runs that queue and hands over what the
 * page got. The table tests set a known baseline, send one body and compare the outcome as a
 * single line of text. The later tests cover the bridge's lifetime, scans and folder watches,
 * opened files and the change of library folder.
 */
#include "bridge/Bridge.h"
#include "bridge/OpenIn.h"
#include "player/PlayerEngine.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace {

using namespace std::string_literals;
using test::FakeAudioPlayer;

class BridgeTest : public ::testing::Test {
  protected:
    // OpenIn::shared() is one object for the whole process. It is replaced before and after a
    // test, so that neither a file still pending nor a bridge that announced itself reaches the
    // next test.
    void SetUp() override { OpenIn::shared() = OpenIn{}; }
    void TearDown() override { OpenIn::shared() = OpenIn{}; }

    // The members below are references into the rig, so after a renewal they show its new player,
    // engine, web host and bridge without being set again.
    void reset() { rig.renew(); }
    std::shared_ptr<Bridge> makeBridge() { return rig.makeBridge(); }
    std::vector<std::string> flush() { return rig.flush(); }

    // What a message did, in one line: the audio player's calls, the engine's
    // fields that moved from the baseline, the stored preferences, the
    // desktop's services and the events that reached the page, in order.
    std::string effects() {
        // The queue runs before anything is read, because some effects happen on a later turn: a
        // video is presented from there, and events reach the page from there.
        const auto scripts = flush();
        std::vector<std::string> parts;
        for (const auto& call : player->calls)
            parts.push_back(call);
        // Clearing the calls lets a second use of effects() in one test report what is new since
        // the first.
        player->calls.clear();
        if (engine->speed() != 2.0f)
            parts.push_back("speed " + number(engine->speed()));
        const auto sleep = engine->sleepDeadline();
        // The deadline is compared with the fake clock, which stands still while a row runs, so
        // the baseline's 30 minutes match exactly and print nothing. A deadline 300 seconds ahead
        // prints "sleep 5".
        if (!sleep)
            parts.push_back("sleep none");
        else if (*sleep != clock.now() + 30 * 60)
            parts.push_back("sleep " + number((*sleep - clock.now()) / 60));
        // An item without a path shows as "-", so a queue of one empty object prints "queue -",
        // and an empty queue prints the bare word "queue".
        if (engine->queue() != baselineQueue) {
            std::string paths = "queue";
            for (const auto& item : engine->queue()) {
                const auto* path = item.as_object().if_contains("path");
                paths += " " + (path ? std::string(path->as_string()) : "-"s);
            }
            parts.push_back(paths);
        }
        if (engine->index() != -1)
            parts.push_back("index " + std::to_string(engine->index()));
        if (engine->repeat() != platform::Repeat::Off)
            parts.push_back("repeat " + std::string(repeatName(engine->repeat())));
        if (engine->shuffle())
            parts.push_back("shuffle on");
        if (engine->volume() != 1.0)
            parts.push_back("volume " + number(engine->volume()));
        // The test is whether a value is stored, not whether it has text: a stored empty string
        // prints "prefs " with nothing after the space.
        if (auto prefs = preferences.get("kova.ui"))
            parts.push_back("prefs " + *prefs);
        // The counters print one word per call, so a service called twice gives "haptic, haptic"
        // and fails a row that expects it once.
        for (int i = 0; i < desktop.haptics; ++i)
            parts.push_back("haptic");
        for (int i = 0; i < desktop.settingsOpened; ++i)
            parts.push_back("settings");
        for (int i = 0; i < desktop.pickers; ++i)
            parts.push_back("picker");
        for (int i = 0; i < desktop.quits; ++i)
            parts.push_back("quit");
        for (int i = 0; i < desktop.folderChoosers; ++i)
            parts.push_back("folder chooser");
        for (const auto& path : desktop.presented)
            parts.push_back("present " + path);
        for (const auto& script : scripts) {
            // A script that carries no event with a type prints "script?", so an unexpected script
            // makes the row fail instead of passing unseen.
            const auto event = test::eventInScript(script);
            if (!event || !event->is_object() || !event->get_object().contains("type")) {
                parts.push_back("script?");
                continue;
            }
            const auto& object = event->get_object();
            const std::string type(object.at("type").as_string());
            std::string text = "event " + type;
            // The index is printed from the event itself, not from the engine. The two can differ:
            // an index of 5 in a queue of two is reported as 5 while the engine starts nothing.
            if (type == "track")
                text += " " + jsonText(object.at("index"));
            parts.push_back(text);
        }
        std::string joined;
        for (const auto& part : parts)
            joined += (joined.empty() ? "" : ", ") + part;
        return joined;
    }

    // A stream writes short numbers, such as "2" and "0.25", where std::to_string would write
    // "2.000000" and "0.250000".
    static std::string number(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    // The engine's fields away from their defaults, so that every row shows
    // its effect: speed 2, a 30-minute sleep timer, a queue of one item.
    void setBaseline() {
        // This speed is why rows that start playback expect "rate 2.000000" after "play".
        engine->setSpeed(2.0f);
        engine->setSleep(30);
        engine->setQueue(baselineQueue);
        engine->setRepeat(platform::Repeat::Off);
        engine->setShuffle(false);
        engine->setVolume(1.0);
        // This has to follow the engine's setters: whatever they make the player do is preparation
        // and must not show up in the row's effects.
        player->calls.clear();
        preferences.values.clear();
        // `desktop` is a reference, so this overwrites the rig's own fake in place. The bridge
        // goes on using the same object, now with its counters at zero.
        desktop = test::FakeDesktop{};
    }

    const std::vector<JsonValue> baselineQueue{JsonObject{{"path", "/m/old.mp3"}}};

    // Declared before the rig, which takes its path: the folder exists before the rig is built and
    // is removed after the rig is gone.
    test::TempDir library;
    test::BridgeRig rig{library.path()};
    test::FakeMainQueue& queue = rig.queue;
    test::FakeTimers& timers = rig.timers;
    test::FakeClock& clock = rig.clock;
    test::FakePreferences& preferences = rig.preferences;
    test::FakeDesktop& desktop = rig.desktop;
    // A reference to the rig's pointer, not a copy of it, so that it follows the pointer when the
    // rig sets up another player.
    FakeAudioPlayer*& player = rig.player;
    std::shared_ptr<PlayerEngine>& engine = rig.engine;
    std::shared_ptr<test::FakeWebHost>& web = rig.web;
    std::shared_ptr<Bridge>& bridge = rig.bridge;
};

// The second item has no title, which a queue may leave out. This is the queue as text;
// loadQueueBody puts it into the message as a JSON string.
const std::string twoItems = R"([{"path":"/m/a.mp3","title":"A"},{"path":"/m/b.mp3"}])";

// `index` is raw JSON put in as it stands, so rows can pass 1.5, true or a quoted "1". An empty
// `index` leaves the second argument out altogether.
std::string loadQueueBody(const std::string& queueText, const std::string& index) {
    auto body = jsonText(JsonObject{{"fn", "loadQueue"}, {"args", JsonArray{queueText.c_str()}}});
    // The body ends in "]}", so two characters from the end is just inside the argument array:
    // `"args":["[]"]}` with index 0 becomes `"args":["[]",0]}`.
    if (!index.empty())
        body.insert(body.size() - 2, "," + index);
    return body;
}

// A command needs a JSON object whose `fn` is a string that matches a known name exactly. Other
// letter case, spaces around the name, an escaped NUL inside it, text after the object and bytes
// that are not UTF-8 each make the message do nothing.
TEST_F(BridgeTest, MessagesWithoutEffect) {
    const std::string bodies[] = {
        R"("play")",
        R"(["play"])",
        R"({})",
        R"({"fn":5})",
        R"({"fn":null,"args":[]})",
        R"({"fn":["play"]})",
        R"({"args":[]})",
        R"({"fn":"Play","args":[]})",
        R"({"fn":" play"})",
        R"({"fn":"play "})",
        R"({"fn":"unknown","args":[1]})",
        R"({"fn":"rotate","args":[]})",
        R"({"fn":"rotate","args":[1,2,3]})",
        R"({"fn":"play"} trailing)",
        R"({"fn":"play",})",
        R"({"fn":"pl\u0000ay"})",
        "{\"fn\":\"play\xff\"}",
        "",
        "not json",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        setBaseline();
        bridge->receive(body);
        EXPECT_EQ(effects(), "");
    }
    setBaseline();
    // The form of receive that takes a parsed value follows the same rule: a bare string or an
    // array is no command, even when it contains a known name.
    bridge->receive(JsonValue("play"));
    bridge->receive(JsonValue(JsonArray{"play"}));
    EXPECT_EQ(effects(), "");
}

// A wrong or missing argument does not cancel a command; it takes that command's default. For seek
// the default is 0, so "250" as text still seeks to the start. Seek counts milliseconds: 250
// reaches the player as 0.25 seconds. 3.0 and 1e3 pass as integers because their values are whole,
// while 9223372036854775808 is one more than a signed 64-bit integer holds and falls back to 0. An
// `args` that is not an array counts as having no arguments.
TEST_F(BridgeTest, CommandsAndArgumentRules) {
    struct Row {
        std::string body;
        // Rows whose result equals the baseline show just the state event, or nothing: a volume of
        // 2 is held at 1, which is the baseline volume.
        const char* effects;
    } rows[] = {
        // Transport, each followed by a state push.
        {R"({"fn":"play"})", "play, rate 2.000000, event state"},
        {R"({"fn":"play","args":"x"})", "play, rate 2.000000, event state"},
        {R"({"fn":"pause","args":[]})", "pause, event state"},
        {R"({"fn":"stop","args":[]})", "pause, item none, event state"},
        // Exact integer.
        {R"({"fn":"seek","args":[250]})", "seek 0.250000, event state"},
        {R"({"fn":"seek","args":[3.0]})", "seek 0.003000, event state"},
        {R"({"fn":"seek","args":[1e3]})", "seek 1.000000, event state"},
        {R"({"fn":"seek","args":[-5]})", "seek -0.005000, event state"},
        {R"({"fn":"seek","args":[250.5]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":["250"]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":[true]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":[null]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":[[250]]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":[9223372036854775808]})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":[1e19]})", "seek 0.000000, event state"},
        {R"({"fn":"seek"})", "seek 0.000000, event state"},
        {R"({"fn":"seek","args":{"0":250}})", "seek 0.000000, event state"},
        // Float, default 1; the engine keeps 0.25 to 4; no push.
        {R"({"fn":"setSpeed","args":[10]})", "speed 4"},
        {R"({"fn":"setSpeed","args":[0.1]})", "speed 0.25"},
        {R"({"fn":"setSpeed","args":[1.5]})", "speed 1.5"},
        {R"({"fn":"setSpeed","args":[1e300]})", "speed 4"},
        {R"({"fn":"setSpeed","args":[-1e300]})", "speed 0.25"},
        {R"({"fn":"setSpeed","args":["2"]})", "speed 1"},
        {R"({"fn":"setSpeed","args":[false]})", "speed 1"},
        {R"({"fn":"setSpeed"})", "speed 1"},
        // Truncated integer; zero or less cancels; no push.
        {R"({"fn":"setSleepTimer","args":[2.9]})", "sleep 2"},
        {R"({"fn":"setSleepTimer","args":[5]})", "sleep 5"},
        {R"({"fn":"setSleepTimer","args":[-2.9]})", "sleep none"},
        {R"({"fn":"setSleepTimer","args":[0.9]})", "sleep none"},
        {R"({"fn":"setSleepTimer","args":["2"]})", "sleep none"},
        {R"({"fn":"setSleepTimer","args":[true]})", "sleep none"},
        {R"({"fn":"setSleepTimer"})", "sleep none"},
        // Text, default "off": the three modes, anything else is off.
        {R"({"fn":"setRepeat","args":["all"]})", "repeat all, event state"},
        {R"({"fn":"setRepeat","args":["one"]})", "repeat one, event state"},
        {R"({"fn":"setRepeat","args":["off"]})", "event state"},
        {R"({"fn":"setRepeat","args":["ALL"]})", "event state"},
        {R"({"fn":"setRepeat","args":[" one"]})", "event state"},
        {R"({"fn":"setRepeat","args":[1]})", "event state"},
        {R"({"fn":"setRepeat"})", "event state"},
        // Boolean: only a JSON true is true.
        {R"({"fn":"setShuffle","args":[true]})", "shuffle on, event state"},
        {R"({"fn":"setShuffle","args":[false]})", "event state"},
        {R"({"fn":"setShuffle","args":["true"]})", "event state"},
        {R"({"fn":"setShuffle","args":[1]})", "event state"},
        {R"({"fn":"setShuffle","args":[null]})", "event state"},
        {R"({"fn":"setShuffle"})", "event state"},
        // Float, default 1; the engine keeps 0 to 1.
        {R"({"fn":"setVolume","args":[0.5]})", "volume 0.5, event state"},
        {R"({"fn":"setVolume","args":[0]})", "volume 0, event state"},
        {R"({"fn":"setVolume","args":[-1]})", "volume 0, event state"},
        {R"({"fn":"setVolume","args":[2]})", "event state"},
        {R"({"fn":"setVolume","args":[1e300]})", "event state"},
        {R"({"fn":"setVolume","args":["0.5"]})", "event state"},
        {R"({"fn":"setVolume","args":[true]})", "event state"},
        {R"({"fn":"setVolume"})", "event state"},
        // Text with its default; the native side never reads the value.
        {R"({"fn":"prefsSet","args":["{\"theme\":\"dark\"}"]})", R"(prefs {"theme":"dark"})"},
        {R"({"fn":"prefsSet","args":["not json"]})", "prefs not json"},
        {R"({"fn":"prefsSet","args":[""]})", "prefs "},
        {R"({"fn":"prefsSet","args":[]})", "prefs {}"},
        {R"({"fn":"prefsSet","args":[42]})", "prefs {}"},
        {R"({"fn":"prefsSet"})", "prefs {}"},
        // Desktop services, acting at once and answering nothing.
        {R"({"fn":"haptic","args":[]})", "haptic"},
        {R"({"fn":"openSettings","args":[]})", "settings"},
        {R"({"fn":"pickFolder","args":[]})", "picker"},
        {R"({"fn":"pickLibrary","args":[]})", "folder chooser"},
        {R"({"fn":"pickLibrary","args":["/etc"]})", "folder chooser"},
        {R"({"fn":"rotate","args":[]})", ""},
        {R"({"fn":"quit","args":[]})", "quit"},

        {R"({"fn":"quit","args":[1]})", "quit"},
        // Other members of the body are ignored.
        {R"({"fn":"pause","args":[],"extra":{"fn":"play"}})", "pause, event state"},
        // The engine's own order, in the baseline queue of one item: next from
        // no item starts it, previous on the first item goes to its start.
        {R"({"fn":"next","args":[]})",
         "item /m/old.mp3, play, rate 2.000000, index 0, event state"},
        {R"({"fn":"previous","args":[]})", "seek 0.000000, index 0, event state"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // The baseline is set again for each row, since one engine serves the whole table and a
        // speed or volume left by one row would appear in the next.
        setBaseline();
        bridge->receive(row.body);
        EXPECT_EQ(effects(), row.effects);
    }
}

// The rows build on one another and must keep their order. From index 1 of three items they go to
// 2, stay at 2, then go to 1, 0 and stay at 0. Each step sends one state event and no track event.
TEST_F(BridgeTest, NextAndPreviousMoveInTheEnginesQueue) {
    // A plain literal could also become a JsonValue, a bare string that names no command. The
    // string_view makes it a body to be parsed.
    bridge->receive(std::string_view(
        R"({"fn":"loadQueue","args":["[{\"path\":\"/m/a.mp3\"},{\"path\":\"/m/b.mp3\"},{\"path\":\"/m/c.mp3\"}]",1]})"));
    // Drops the track and state events of the load, so that the first row counts its own.
    flush();
    struct Row {
        const char* body;
        std::int64_t index;
        const char* events;
    } rows[] = {
        {R"({"fn":"next","args":[]})", 2, "state"},
        // At the end the engine pauses where it is.
        {R"({"fn":"next"})", 2, "state"},
        {R"({"fn":"previous","args":[]})", 1, "state"},
        {R"({"fn":"previous","args":[7]})", 0, "state"},
        // Before the first item there is only its start.
        {R"({"fn":"previous"})", 0, "state"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        bridge->receive(std::string_view(row.body));
        std::string events;
        for (const auto& script : flush())
            events += (events.empty() ? "" : " ") +
                      std::string(test::eventInScript(script)->at("type").as_string());
        EXPECT_EQ(engine->index(), row.index);
        EXPECT_EQ(events, row.events);
    }
}

TEST_F(BridgeTest, ScanIgnoresItsArgument) {
    library.write("Music/a.mp3");
    std::vector<std::string> first;
    for (const char* body : {R"({"fn":"scanAsync","args":[true]})",
                             R"({"fn":"scanAsync","args":[false]})", R"({"fn":"scanAsync"})"}) {
        SCOPED_TRACE(body);
        bridge->receive(std::string_view(body));
        const auto scripts = flush();
        // A scan is answered with two scripts, the scan event and the listings for browsing. The
        // assertion stops the test here if there are fewer, because the next line indexes them.
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_EQ(test::eventInScript(scripts[0])->at("type"), "scan");
        if (first.empty())
            first = scripts;
        // The folder does not change between the requests, so the answers must be the same text,
        // whatever the argument was.
        EXPECT_EQ(scripts, first);
    }
}

// A scan runs in a fixed order: the `scanning` observer, the walk, the scripts to the page, then
// the `scanned` observer with the files found. The observers write to `seen`, so one comparison
// checks both the order and the contents.
TEST_F(BridgeTest, EveryScanIsToldToItsObserversBeforeAndAfterTheWalk) {
    const std::string a = library.write("a.mp3");
    const std::string b = library.write("Music/b.flac");
    std::vector<std::string> seen;
    // Holds the bridge's send function after the observer has returned, as an observer would that
    // finishes its work later.
    std::function<void(const std::string&)> reply;
    BridgeContext context{queue, timers, preferences, desktop, library.path()};
    // The file made here proves that the observer runs before the walk: c.ogg turns up in the list
    // that `scanned` receives.
    context.scanning = [&](const std::string& folder) {
        seen.push_back("scanning " + folder);
        // Files made now are in the scan that follows.
        library.write("c.ogg");
    };
    context.scanned = [&](const std::string& folder, const JsonArray& files,
                          std::function<void(const std::string&)> send) {
        // The count is taken from the web host at this moment. Two shows that the page's scripts
        // have already run, not just been queued.
        seen.push_back("scanned " + folder + " with " + std::to_string(web->scripts.size()) +
                       " scripts run");
        for (const auto& file : files)
            seen.emplace_back(file.at("path").as_string());
        reply = std::move(send);
    };
    // The rig's bridge goes first and takes its push timer with it, so the new one is alone in
    // answering the page.
    bridge.reset();
    bridge = Bridge::create(engine, std::move(context));
    bridge->setWeb(web);
    bridge->receive(std::string_view(R"({"fn":"scanAsync","args":[false]})"));
    auto scripts = flush();
    // The page is handed the scan (its event and its browse map) before the
    // observers look at it.
    EXPECT_EQ(seen, (std::vector<std::string>{"scanning " + library.path(),
                                              "scanned " + library.path() + " with 2 scripts run",
                                              a, b, library.path() + "/c.ogg"}));
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(test::eventInScript(scripts[0])->at("type"), "scan");
    ASSERT_TRUE(reply);
    // The function takes the event as JSON text and delivers it through the main queue like other
    // scripts, hence the flush before it is looked for.
    reply(R"({"type":"meta","items":[]})");
    scripts = flush();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(test::eventInScript(scripts[0])->at("type"), "meta");

    // Events for a page whose bridge has gone go nowhere.
    bridge.reset();
    // The function outlives the bridge it came from, so it must neither crash nor reach the web
    // host, which is still there.
    reply(R"({"type":"meta","items":[]})");
    EXPECT_TRUE(flush().empty());
}

// The queue arrives as JSON text inside the message and is parsed a second time. It must be an
// array of objects with nothing after it, or the command does nothing. The index follows the exact
// integer rule with default 0: 1.0 starts the second item, while 1.5, "1" and true start the
// first.
TEST_F(BridgeTest, LoadQueue) {
    struct Row {
        std::string body;
        const char* effects;
    } rows[] = {
        {loadQueueBody(twoItems, "1"), "item /m/b.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                       "/m/b.mp3, index 1, event track 1, event state"},
        {loadQueueBody(twoItems, ""), "item /m/a.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                      "/m/b.mp3, index 0, event track 0, event state"},
        {loadQueueBody(twoItems, "1.0"), "item /m/b.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                         "/m/b.mp3, index 1, event track 1, event state"},
        {loadQueueBody(twoItems, "1.5"), "item /m/a.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                         "/m/b.mp3, index 0, event track 0, event state"},
        {loadQueueBody(twoItems, R"("1")"), "item /m/a.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                            "/m/b.mp3, index 0, event track 0, event state"},
        {loadQueueBody(twoItems, "true"), "item /m/a.mp3, play, rate 2.000000, queue /m/a.mp3 "
                                          "/m/b.mp3, index 0, event track 0, event state"},
        // The engine ignores an index outside the queue; the event still carries it.
        {loadQueueBody(twoItems, "5"), "queue /m/a.mp3 /m/b.mp3, event track 5, event state"},
        {loadQueueBody(twoItems, "-1"), "queue /m/a.mp3 /m/b.mp3, event track -1, event state"},
        {loadQueueBody("[]", "0"), "queue, event track 0, event state"},
        {loadQueueBody("  [ {} ]  ", "0"), "queue -, index 0, event track 0, event state"},
        // Half a surrogate pair reads as U+FFFD; the queue is taken.
        {loadQueueBody("[{\"t\":\"\\ud800\"}]", "0"),
         "queue -, index 0, event track 0, event state"},
        // All or nothing: the queue stays as it was, no event, no push.
        {loadQueueBody("[1,2]", "0"), ""},
        {loadQueueBody(R"([{"path":"/m/a.mp3"},2])", "0"), ""},
        {loadQueueBody(R"([{"path":"/m/a.mp3"},[]])", "0"), ""},
        {loadQueueBody(R"({"path":"/m/a.mp3"})", "0"), ""},
        {loadQueueBody(R"("[]")", "0"), ""},
        {loadQueueBody("null", "0"), ""},
        {loadQueueBody("not json", "0"), ""},
        {loadQueueBody("", "0"), ""},
        {loadQueueBody("[{}] x", "0"), ""},
        {loadQueueBody("[{},]", "0"), ""},
        {loadQueueBody("[{}] // c", "0"), ""},

        {R"({"fn":"loadQueue","args":[[{"path":"/m/a.mp3"}],0]})", ""},
        {R"({"fn":"loadQueue","args":[5,0]})", ""},
        {R"({"fn":"loadQueue","args":[]})", ""},
        {R"({"fn":"loadQueue"})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // The whole rig is renewed here, not just the baseline, because earlier rows start items.
        // A new engine stands at index -1, so a refused queue can show as an empty line.
        reset();
        setBaseline();
        bridge->receive(row.body);
        EXPECT_EQ(effects(), row.effects);
    }
}

// An item that cannot play is named to the page, after the track event of
// the command that started it, with the state that shows nothing playing.
TEST_F(BridgeTest, FailedItemEvent) {
    // The fake opener fails for this path alone, so the queue loads normally and the failure comes
    // when the second item is started.
    rig.opener.failing["/m/b.mp3"] = platform::PlayFailure::NotAFile;
    bridge->receive(loadQueueBody(twoItems, "1"));
    const auto scripts = flush();
    // The order matters to the page: it hears which track was chosen, then that this one failed,
    // and last the state with `playing` false. The index stays at 1, on the failed item.
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(test::eventInScript(scripts[0]),
              JsonValue(JsonObject{{"type", "track"}, {"index", 1}}));
    EXPECT_EQ(
        test::eventInScript(scripts[2]),
        JsonValue(JsonObject{
            {"type", "failed"}, {"index", 1}, {"path", "/m/b.mp3"}, {"reason", "not a file"}}));
    const auto state = test::eventInScript(scripts[3]);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("type"), "state");
    EXPECT_EQ(state->at("playing"), false);
    EXPECT_EQ(state->at("index"), 1);

    // Each start is a new failure; a bridge that is gone hears nothing.
    bridge->receive(std::string_view(R"({"fn":"play"})"));
    // Play starts the item again without a track event, so there is one script fewer than after
    // the load.
    EXPECT_EQ(flush().size(), 3u);
    bridge.reset();
    // The fixture still holds the engine, so it can fail once more after the bridge is gone. The
    // failure must not go through a callback into the destroyed bridge.
    engine->play();
    queue.runAll();
    EXPECT_TRUE(web->scripts.empty());
}

TEST_F(BridgeTest, StatePushScript) {
    // The player counts in seconds and the page in milliseconds, so 0.25 becomes a `pos` of 250.
    player->time = 0.25;
    bridge->pushState();
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 1u);
    // One script does two things. It stores a short state of four members in window.__KOVA.state,
    // then hands the full state to onNative as an event. Both are JSON text inside a script
    // string, and each half first checks that its object exists, so a page that is not fully set
    // up raises no error.
    EXPECT_EQ(scripts[0], R"(window.__KOVA && (window.__KOVA.state = "{\"pos\":250,\"dur\":0,)"
                          R"(\"playing\":false,\"index\":-1}"); if (window.KovaUI) { )"
                          R"(window.KovaUI.onNative("{\"pos\":250,\"dur\":0,\"playing\":false,)"
                          R"(\"index\":-1,\"repeat\":\"off\",\"shuffle\":false,\"volume\":1,)"
                          R"(\"type\":\"state\"}"); })");
}

// The text is escaped twice, once as JSON and once as a script string. A quote becomes `\"` and
// then `\\\"`; a slash becomes `\/` and then `\\\/`. With a single pass the script string would
// end early or the page would parse other text.
TEST_F(BridgeTest, EventScriptQuotesItsText) {
    bridge->send(
        JsonObject{{"type", "intent"}, {"uri", "kova://m/L2E"}, {"mime", "a\xE2\x80\xA8\"b"}});
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], R"(window.KovaUI && window.KovaUI.onNative("{\"type\":\"intent\",)"
                          R"(\"uri\":\"kova:\\\/\\\/m\\\/L2E\",\"mime\":\"a \\\"b\"}"))");
}

// The three ways to reach the page, a command's own events, send and evaluate, share one queue.
// Nothing runs while a message is still being handled, and afterwards the scripts run in the order
// in which they were asked for.
TEST_F(BridgeTest, ScriptsReachThePageAfterTheMessageInOrder) {
    bridge->receive(loadQueueBody(twoItems, "1"));
    bridge->send(JsonObject{{"type", "perm"}});
    bridge->evaluate("custom()");
    EXPECT_TRUE(web->scripts.empty());
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_EQ(test::eventInScript(scripts[0]),
              JsonValue(JsonObject{{"type", "track"}, {"index", 1}}));
    EXPECT_EQ(test::eventInScript(scripts[1]), JsonValue(JsonObject{{"pos", 0},
                                                                    {"dur", 0},
                                                                    {"playing", true},
                                                                    {"index", 1},
                                                                    {"repeat", "off"},
                                                                    {"shuffle", false},
                                                                    {"volume", 1},
                                                                    {"type", "state"}}));
    EXPECT_EQ(test::eventInScript(scripts[2]), JsonValue(JsonObject{{"type", "perm"}}));
    EXPECT_EQ(scripts[3], "custom()");
}

// State pushes and events differ before a page exists: pushes are skipped, since a later one
// replaces them, but an event is still passed on. With a page loading, the three timer ticks and
// the direct push give four pushes beside the one event.
TEST_F(BridgeTest, NoScriptWithoutWebViewOrPage) {
    struct Row {
        const char* name;
        bool setWeb;
        bool pageLoading;
        bool dropWebBeforeRun;
        std::size_t pushes;
        std::size_t events;
    } rows[] = {
        {"no web view", false, false, false, 0, 0},
        {"no page yet", true, false, false, 0, 1},
        {"page loading", true, true, false, 4, 1},
        {"web view gone before the scripts run", true, true, true, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto host = std::make_shared<test::FakeWebHost>();
        host->pageLoading = row.pageLoading;
        // The old bridge is released by this assignment and its timer goes with it, so the ticks
        // below belong to the new bridge.
        bridge = makeBridge();
        if (row.setWeb)
            bridge->setWeb(host);
        // Three ticks of the push timer (each on a turn of its own, as on the
        // real loop: pushes queued back to back would be one script), one
        // direct push, one event.
        for (int tick = 0; tick < 3; ++tick) {
            timers.advance(0.4);
            // In the last row the ticks stay in the queue, so that scripts are still waiting when
            // the web view goes.
            if (!row.dropWebBeforeRun)
                queue.runAll();
        }
        bridge->pushState();
        bridge->send(JsonObject{{"type", "perm"}});
        if (row.dropWebBeforeRun) {
            host->scripts.clear();
            // The weak pointer shows that neither the bridge nor a queued script owns the web
            // view: once `host` lets go of it, nothing else keeps it alive.
            const std::weak_ptr<test::FakeWebHost> weak = host;
            host.reset();
            queue.runAll();
            EXPECT_TRUE(weak.expired());
            continue;
        }
        queue.runAll();
        std::size_t pushes = 0, events = 0;
        for (const auto& script : host->scripts)
            ++(script.starts_with("window.__KOVA && (window.__KOVA.state") ? pushes : events);
        EXPECT_EQ(pushes, row.pushes);
        EXPECT_EQ(events, row.events);
    }
}

TEST_F(BridgeTest, PushTimerTicksEveryPointFourSecondsWhileTheBridgeLives) {
    ASSERT_EQ(timers.pending().size(), 1u);
    EXPECT_TRUE(timers.pending()[0]->repeat);
    EXPECT_DOUBLE_EQ(timers.pending()[0]->interval, 0.4);
    // The steps stop just before and just after a tick: at 0.39 seconds nothing has come, at 0.41
    // the first push has. The next two steps end at 0.81 and 1.21, past the ticks at 0.8 and 1.2,
    // so each brings one push.
    timers.advance(0.39);
    EXPECT_TRUE(flush().empty());
    timers.advance(0.02);
    EXPECT_EQ(flush().size(), 1u);
    timers.advance(0.4);
    EXPECT_EQ(flush().size(), 1u);
    timers.advance(0.4);
    EXPECT_EQ(flush().size(), 1u);

    // The timer does not keep the bridge alive, and goes with it.
    const std::weak_ptr<Bridge> weak = bridge;
    bridge.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(timers.pending().empty());
    timers.advance(2);
    EXPECT_TRUE(flush().empty());
}

// Both scripts are already queued when the bridge goes, so the check must be made when a queued
// script runs, not when it is queued.
TEST_F(BridgeTest, ScriptsOfAGoneBridgeAreDropped) {
    bridge->send(JsonObject{{"type", "perm"}});
    bridge->pushState();
    bridge.reset();
    EXPECT_TRUE(flush().empty());
}

// The path must be absolute, lie below the library folder and name a regular file. Segments "."
// and ".." are refused even where they lead back to a file inside, but a doubled slash is accepted
// and the path is passed on as written. A text that is empty, a value that is no text and a
// missing argument all end without an answer.
TEST_F(BridgeTest, NativeVideo) {
    test::TempDir outside;
    const std::string video = library.write("Films/clip.mkv", "x");
    // A folder with a media file's name: the ending alone must not make it playable.
    library.mkdir("Folder.mp4");
    const std::string elsewhere = outside.write("clip.mp4", "x");
    // A path that is not a file of the library is refused, and the page hears
    // so; an empty one is nothing to answer.
    const std::string refused = "event video";
    struct Row {
        JsonValue args;
        std::string effects;
    } rows[] = {
        {JsonArray{video}, "present " + video},
        {JsonArray{video, "extra"}, "present " + video},
        {JsonArray{library.path() + "//Films/clip.mkv"},
         "present " + library.path() + "//Films/clip.mkv"},
        {JsonArray{library.path() + "/Films/missing.mkv"}, refused},
        {JsonArray{library.path() + "/Folder.mp4"}, refused},
        {JsonArray{library.path()}, refused},
        {JsonArray{""}, ""},
        {JsonArray{5}, ""},
        {JsonArray{}, ""},
        {JsonArray{elsewhere}, refused},
        {JsonArray{library.path() + "/Films/../Films/clip.mkv"}, refused},
        {JsonArray{library.path() + "/./Films/clip.mkv"}, refused},
        {JsonArray{library.path() + "/../" + outside.path().substr(outside.path().rfind('/') + 1) +
                   "/clip.mp4"},
         refused},
        {JsonArray{"Films/clip.mkv"}, refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(jsonText(row.args));
        setBaseline();
        // The message is passed as a parsed value, so the paths need no escaping for JSON text.
        bridge->receive(JsonValue(JsonObject{{"fn", "videoNative"}, {"args", row.args}}));
        // Deferred to a later turn of the main loop.
        EXPECT_TRUE(desktop.presented.empty());
        EXPECT_EQ(effects(), row.effects);
    }

    // What the desktop's player answers reaches the page as it is.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        setBaseline();
        bridge->receive(JsonValue(JsonObject{{"fn", "videoNative"}, {"args", JsonArray{video}}}));
        // The callback exists once the desktop has been asked to present the video, and that
        // request waits in the queue.
        queue.runAll();
        ASSERT_TRUE(desktop.videoShown);
        desktop.videoShown(shown);
        const auto scripts = flush();
        ASSERT_EQ(scripts.size(), 1u);
        // Comparing the texts also fixes the order of the members, which a comparison of values
        // may leave open.
        EXPECT_EQ(jsonText(*test::eventInScript(scripts[0])),
                  jsonText(JsonObject{
                      {"type", "video"}, {"path", video}, {"state", shown ? "shown" : "failed"}}));
    }

    // Nothing is shown once the bridge is gone.
    setBaseline();
    bridge->receive(JsonValue(JsonObject{{"fn", "videoNative"}, {"args", JsonArray{video}}}));
    bridge.reset();
    queue.runAll();
    EXPECT_TRUE(desktop.presented.empty());
}

// There is room for one waiting file, so the second open replaces the first and a.mp3 is never
// imported. The first bridge that reports its page ready takes the file and clears `pending`; the
// second finds nothing left to import.
TEST_F(BridgeTest, OpenedFileHeldBackUntilWebReadyOnlyTheLast) {
    test::TempDir sources;
    OpenIn::shared().open(sources.write("a.mp3", "a"));
    OpenIn::shared().open(sources.write("b.mp3", "b"));
    EXPECT_FALSE(std::filesystem::exists(library.path() + "/a.mp3"));

    bridge->webReady();
    EXPECT_FALSE(OpenIn::shared().pending);
    auto second = makeBridge();
    second->webReady();
    queue.runAll();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(library.path()))
        names.push_back(entry.path().filename().string());
    // The comparison covers the whole folder, so it also fails if the older file arrived late or
    // the second bridge imported a copy under another name.
    EXPECT_EQ(names, std::vector<std::string>{"b.mp3"});
}

TEST_F(BridgeTest, OpenedFileGoesStraightToALiveBridge) {
    test::TempDir sources;
    bridge->webReady();
    // With a ready bridge the import happens inside open itself: the file is looked for below
    // without running the queue.
    OpenIn::shared().open(sources.write("c.mp3", "c"));
    EXPECT_FALSE(OpenIn::shared().pending);
    EXPECT_TRUE(std::filesystem::exists(library.path() + "/c.mp3"));

    // Once the bridge is gone, files wait again.
    bridge.reset();
    OpenIn::shared().open(sources.path() + "/c.mp3");
    // The shared object outlives the bridge, so it must notice that the bridge is gone and keep
    // the path for the next one.
    EXPECT_EQ(OpenIn::shared().pending, sources.path() + "/c.mp3");
}

// The paths in the list of a scan event's script, in their order.
std::vector<std::string> scannedPaths(const std::string& script) {
    std::vector<std::string> paths;
    const auto event = test::eventInScript(script);
    // A script that is no scan gives a one-element marker, so the caller's comparison fails with
    // readable text.
    if (!event || !event->is_object() || event->at("type") != "scan")
        return {"not a scan"};
    for (const auto& item : test::scanEntries(*event))
        paths.emplace_back(item.at("path").as_string());
    return paths;
}

// The page asks for its scan once its code runs: the first request after a
// load says that the page starts anew, later ones (the rescan button) do not.
TEST_F(BridgeTest, ThePagesFirstScanRequestAfterALoadSaysThePageStartsAnew) {
    int started = 0;
    BridgeContext context{queue, timers, preferences, desktop, library.path()};
    context.pageStarted = [&] { ++started; };
    bridge.reset();
    bridge = Bridge::create(engine, std::move(context));
    bridge->setWeb(web);
    const JsonValue request = JsonObject{{"fn", "scanAsync"}, {"args", JsonArray{false}}};
    // Two requests in a row count as one start: the first uses up the mark that a page load sets.
    bridge->receive(request);
    bridge->receive(request);
    EXPECT_EQ(started, 1);
    // Scans begun on the native side leave the count alone, because they do not show that a page's
    // code has started.
    bridge->sendScan();
    bridge->refreshLibrary();
    EXPECT_EQ(started, 1);
    // The load by itself does not count either. It sets the mark again, and the next request from
    // the page raises the count from 1 to 2.
    bridge->pageLoadStarted();
    EXPECT_EQ(started, 1);
    bridge->receive(request);
    bridge->receive(request);
    EXPECT_EQ(started, 2);
    flush();
}

// refreshLibrary compares the new scan with what the page was last sent and stays silent when they
// are equal, whereas a request from the page is answered in either case.
TEST_F(BridgeTest, ARescanOfTheWatchSaysNothingWhenThePageHasItAlready) {
    library.write("a.mp3");
    std::vector<std::string> unchanged;
    BridgeContext context{queue, timers, preferences, desktop, library.path()};
    context.scannedUnchanged = [&](const std::string& folder) { unchanged.push_back(folder); };
    bridge.reset();
    bridge = Bridge::create(engine, std::move(context));
    bridge->setWeb(web);
    // Gives the page its first scan, which the later rescans are compared with.
    bridge->sendScan();
    EXPECT_EQ(flush().size(), 2u);
    EXPECT_TRUE(unchanged.empty());
    // Nothing changed: nothing is sent; the observers hear of it (a folder
    // picture may have changed).
    bridge->refreshLibrary();
    EXPECT_TRUE(flush().empty());
    EXPECT_EQ(unchanged, std::vector<std::string>{library.path()});
    // A file of no media type changes no listing either.
    library.write("notes.txt");
    bridge->refreshLibrary();
    EXPECT_TRUE(flush().empty());
    // A new folder changes the listings, a new song the list too.
    library.mkdir("Empty");
    bridge->refreshLibrary();
    auto scripts = flush();
    // An empty folder adds no song, yet both scripts are sent: a difference in the listings alone
    // is enough to send the list again, here with the same single path.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scannedPaths(scripts[0]), std::vector<std::string>{library.path() + "/a.mp3"});
    library.write("b.mp3");
    bridge->refreshLibrary();
    scripts = flush();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scannedPaths(scripts[0]),
              (std::vector<std::string>{library.path() + "/a.mp3", library.path() + "/b.mp3"}));
    // The page's own request is always answered.
    bridge->receive(std::string_view(R"({"fn":"scanAsync","args":[false]})"));
    EXPECT_EQ(flush().size(), 2u);
}

TEST_F(BridgeTest, ChangesOnDiskReachThePageThroughTheWatches) {
    library.write("Album/a.mp3");
    bridge->sendScan();
    flush();
    // The scan's walk watched each folder before reading it.
    ASSERT_TRUE(rig.folders.idOf(library.path()));
    // The fake watcher names folders by id, so the change below needs the id that the scan's walk
    // gave to Album.
    const auto album = rig.folders.idOf(library.path() + "/Album");
    ASSERT_TRUE(album);

    library.write("Album/b.mp3");
    // The fake does not look at the disk, so the change is announced by hand after the file is
    // written.
    rig.folders.emit({{platform::FolderWatcher::ChangeKind::Entry, *album, "b.mp3"}});
    // A change does not start a scan at once but waits for a timer, which lets a burst of changes
    // end in one rescan.
    EXPECT_TRUE(flush().empty());
    timers.advance(1.0);
    std::vector<std::string> scripts;
    for (auto& script : flush()) {
        // The push timer also ticks within this second, at 0.4 and 0.8, so its state scripts are
        // taken out before the scan's two are counted.
        if (!script.starts_with("window.__KOVA && (window.__KOVA.state"))
            scripts.push_back(std::move(script));
    }
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scannedPaths(scripts[0]),
              (std::vector<std::string>{library.path() + "/Album/a.mp3",
                                        library.path() + "/Album/b.mp3"}));
}

TEST_F(BridgeTest, TheChosenFolderBecomesTheLibraryAtOnceAndIsRemembered) {
    library.write("Old/old.mp3");
    test::TempDir chosen;
    chosen.write("Albums/new.flac");
    bridge->sendScan();
    flush();
    // Taken before the switch, as proof that the old folder was being watched; otherwise the later
    // check that it is not would pass without meaning anything.
    const auto oldWatch = rig.folders.idOf(library.path() + "/Old");
    ASSERT_TRUE(oldWatch);

    bridge->receive(std::string_view(R"({"fn":"pickLibrary"})"));
    flush();
    ASSERT_EQ(desktop.folderChoosers, 1);
    ASSERT_TRUE(desktop.choose);
    // Given in any spelling, the folder is taken canonical.
    desktop.choose(chosen.path() + "/Albums/..//");

    // These checks come before the queue runs: the switch is complete when the callback returns,
    // and just the scripts for the page are still waiting.
    EXPECT_EQ(bridge->context().libraryFolder, chosen.path());
    ASSERT_TRUE(rig.current->root());
    EXPECT_EQ(rig.current->root()->folder(), chosen.path());
    EXPECT_EQ(preferences.get("library"), chosen.path());
    // The old folders are no longer watched; the new ones are.
    EXPECT_FALSE(rig.folders.idOf(library.path() + "/Old"));
    EXPECT_TRUE(rig.folders.idOf(chosen.path() + "/Albums"));

    // The page learns the new folder, then gets its scan and listings.
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 3u);
    // `docs` is the path as a script string. `roots` is a JSON array turned into text and then
    // quoted, so the page has to parse it.
    const std::string quoted = jsQuote(chosen.path());
    EXPECT_EQ(scripts[0],
              "window.__KOVA && (window.__KOVA.docs = " + quoted + ", window.__KOVA.roots = " +
                  jsQuote(jsonText(
                      JsonArray{JsonObject{{"name", "مجلد كوفا"}, {"path", chosen.path()}}})) +
                  ");");
    EXPECT_EQ(scannedPaths(scripts[1]),
              std::vector<std::string>{chosen.path() + "/Albums/new.flac"});
    // The listings are keyed by folder path, each key followed by its array. An empty one would
    // also match, so this proves that the folder is listed, not what is in it.
    EXPECT_NE(scripts[2].find(scriptString(chosen.path() + "/Albums") + ":["), std::string::npos);
    // The old path is looked for both as JSON text, where slashes may be escaped, and as it is;
    // one search alone could miss the other spelling.
    EXPECT_EQ(scripts[2].find(jsonText(JsonValue(library.path()))), std::string::npos);
    EXPECT_EQ(scripts[2].find(library.path()), std::string::npos);
    // A reload of the page starts from the new folder.
    ASSERT_EQ(web->startScripts.size(), 1u);
    EXPECT_NE(web->startScripts[0].find("'docs':" + scriptString(chosen.path())),
              std::string::npos);

    // Imports go into the new folder.
    test::TempDir sources;
    // The import reads the bridge's current folder, not the one it was created with, and is done
    // when the call returns.
    bridge->didPickDocuments({sources.write("picked.mp3", "p")});
    EXPECT_TRUE(std::filesystem::exists(chosen.path() + "/picked.mp3"));
    EXPECT_FALSE(std::filesystem::exists(library.path() + "/picked.mp3"));
}

TEST_F(BridgeTest, AFolderThatCannotBeUsedChangesNothing) {
    test::TempDir elsewhere;
    const std::string file = elsewhere.write("file.mp3");
    // A missing folder, a plain file and an empty path are refused alike. The last is written as a
    // std::string because the list needs one type for its three items.
    for (const std::string& folder : {elsewhere.path() + "/missing", file, std::string("")}) {
        SCOPED_TRACE(folder);
        // The refusal comes before anything is changed: the context, the library root, the stored
        // preference, the page and its start script all stay as they were.
        EXPECT_FALSE(bridge->switchLibrary(folder));
        EXPECT_EQ(bridge->context().libraryFolder, library.path());
        EXPECT_EQ(rig.current->root()->folder(), library.path());
        EXPECT_FALSE(preferences.get("library"));
        EXPECT_TRUE(flush().empty());
        EXPECT_TRUE(web->startScripts.empty());
    }
}

} // namespace
} // namespace kova
