// The desktop's media controls of `kova --headless`, driven over a private
// session bus by the real MPRIS client playerctl and by raw GDBus calls.

#include "base/MediaTypes.h"
#include "platform/glib/GRef.h"
#include "platform/image/CoverImage.h"
#include "server/PathCodec.h"
#include "tests/integration/TaggedMedia.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// POSIX leaves the declaration of this variable to the program. The run helper copies it to build
// the environment of a child.
extern char** environ;

namespace kova::test {
namespace {

using glib::GRef;
using glib::GUnique;
using glib::GUniqueOut;

// MPRIS players take a bus name that starts with "org.mpris.MediaPlayer2."; playerctl knows a
// player by the rest, hence "-p kova" in Playerctl.
constexpr const char* busName = "org.mpris.MediaPlayer2.kova";
constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
// Length of the generated sine files. It comes back as 20000000 in mpris:length, which counts
// microseconds. sineWave passes it on as a whole number, so a fraction would be cut off.
constexpr double itemSeconds = 20;
// The title expected for an item that was queued without one.
const std::string arabicName = "كوفا";

// Polls `condition` until it holds or `seconds` pass; the result of its last try.
bool eventually(const std::function<bool()>& condition, double seconds = 10) {
    // The steady clock keeps the wait unaffected when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // The deadline is looked at only after a failed try. The condition therefore runs at least
        // once even with zero seconds, and once more after the time is up, so a change during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return true;
}

// A session bus of the test's own: other tests running at the same time may
// start players of their own under the same name.
class PrivateBus {
  public:
    // Starts the daemon and takes the first line it prints as the bus address. A failure at any
    // step leaves the address empty, which the tests check before they go on.
    PrivateBus() {
        glib::GUniqueOut<GError> error;
        // --nofork keeps the daemon a direct child, so the destructor can end it;
        // --print-address=1 sends the address to standard output, which is the pipe read below.
        daemon_ = glib::adoptRef(g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
            error.out(), "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr));
        if (!daemon_)
            return;
        auto lines =
            glib::adoptRef(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
        // Blocks until the daemon has printed a whole line, and returns it without the line break.
        GUnique<char> line(
            g_data_input_stream_read_line_utf8(lines.get(), nullptr, nullptr, nullptr));
        if (line)
            address = line.get();
    }
    ~PrivateBus() {
        // The forced exit does not wait for the daemon to finish, so the wait that follows
        // collects the ended process.
        if (daemon_) {
            g_subprocess_force_exit(daemon_.get());
            g_subprocess_wait(daemon_.get(), nullptr, nullptr);
        }
    }
    std::string address;

  private:
    GRef<GSubprocess> daemon_;
};

// ok holds only if the program could be started and exited with status 0. Callers that poll read
// just the text, which is empty when nothing was printed.
struct Output {
    bool ok = false;
    std::string text;
};

// Runs a program with the given bus as its session bus.
Output run(const std::vector<std::string>& argv, const std::string& busAddress) {
    std::vector<std::string> env;
    // The inherited bus address is left out, not just followed by a second one: with two entries
    // of the same name, the program reading them would decide which counts.
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS="))
            env.emplace_back(*entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    // The pointers are taken only once env is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling. The same holds for args and argp below.
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A copy, because the spawn call wants pointers to writable characters and argv is const.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    // Stays null if the program cannot be started; the text is then empty.
    gchar* out = nullptr;
    gint status = 0;
    const gboolean spawned =
        g_spawn_sync(nullptr, argp.data(), envp.data(),
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, &status, nullptr);
    GUnique<char> owned(out);
    Output result;
    // An exit code other than 0 and an end by a signal both count as failure.
    result.ok = spawned && g_spawn_check_wait_status(status, nullptr);
    result.text = out ? out : "";
    // Programs end their output with a line break. Trimming it lets callers compare the text
    // exactly, as in status() == "Playing".
    while (!result.text.empty() && (result.text.back() == '\n' || result.text.back() == ' '))
        result.text.pop_back();
    return result;
}

// Makes a mono file of itemSeconds and returns its path, or an empty string if ffmpeg is missing
// or fails. ffmpeg needs no session bus, so it gets an empty address.
std::string sineWave(const TempDir& dir, const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    const Output made = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=" +
                                 std::to_string(static_cast<int>(itemSeconds)),
                             "-ac", "1", path},
                            "");
    return made.ok ? path : "";
}

// Four items; the second has no title, artist or album.
JsonValue queueLine(const std::string& first, const std::string& second) {
    // The queue travels as JSON text inside the JSON arguments, so it is encoded twice; the 0
    // after it selects the item to start with. Items 1 and 3 share one file and items 2 and 4 the
    // other, so the tests have to tell items apart by their titles, not by their paths.
    JsonArray queue;
    queue.push_back(
        JsonObject{{"path", first}, {"title", "One"}, {"artist", "Ann"}, {"album", "Alpha"}});
    queue.push_back(JsonObject{{"path", second}});
    queue.push_back(
        JsonObject{{"path", first}, {"title", "Three"}, {"artist", "Cy"}, {"album", "Gamma"}});
    queue.push_back(
        JsonObject{{"path", second}, {"title", "Four"}, {"artist", "Di"}, {"album", "Delta"}});
    JsonObject body{{"fn", "loadQueue"}, {"args", JsonArray{jsonText(queue), 0}}};
    return JsonObject{{"post", body}};
}

// Serves both as a filter while reading lines and to take the object out of the line found. Lines
// of another shape give nothing instead of an error.
std::optional<JsonObject> nowPlayingOf(const JsonValue& line) {
    const auto* object = line.if_object();
    const auto* info = object ? object->if_contains("nowPlaying") : nullptr;
    if (!info || !info->is_object())
        return std::nullopt;
    return info->get_object();
}

// A missing key, a value that is not text and an empty text all give "".
std::string textOf(const JsonObject& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : "";
}

// Starts `kova --headless` on the given bus with its standard error going to
// the file `errors` (it inherits the test's own, redirected meanwhile).
void startWithErrorsTo(std::optional<HeadlessProcess>& kova, const std::string& errors,
                       const TempDir& dir, const std::string& busAddress) {
    // Keeps the test's own standard error so that it can be put back after the start.
    const int saved = ::dup(2);
    // O_CLOEXEC keeps this descriptor out of the child. The copy that dup2 makes at 2 does not
    // carry the flag, so the child inherits that one.
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0)
        ::dup2(file, 2);
    // The program is started while descriptor 2 points at the file. The fakesink with sync=true
    // consumes audio at playing speed without a sound device, so an item lasts as long as it would
    // when heard.
    kova.emplace(
        KOVA_EXECUTABLE,
        std::vector<std::string>{"--library", dir.path(), "--audio-sink", "fakesink sync=true"},
        std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                                         {"XDG_CONFIG_HOME", dir.mkdir("config")},
                                                         {"XDG_CACHE_HOME", dir.mkdir("cache")}});
    ::dup2(saved, 2);
    ::close(saved);
    if (file >= 0)
        ::close(file);
}

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    // The search goes on one character after each hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Leaves each test with a program that has started "One", the first of four items, on a private
// bus. The nowPlaying line of that item has already been read, so nextNowPlaying begins with the
// item after it.
class MprisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable only decides whether the test runs. The program and its clients are given
        // the address of the private bus instead.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
        first = sineWave(dir, "first.wav");
        second = sineWave(dir, "second.wav");
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        kova.emplace(
            KOVA_EXECUTABLE,
            std::vector<std::string>{"--library", dir.path(), "--audio-sink", "fakesink sync=true"},
            std::vector<std::pair<std::string, std::string>>{
                {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                {"XDG_CONFIG_HOME", dir.mkdir("config")},
                {"XDG_CACHE_HOME", dir.mkdir("cache")}});
        ASSERT_TRUE(kova->started());
        ASSERT_TRUE(kova->send(queueLine(first, second)));
        // Waits for the item to start and checks its description, so that a faulty start shows
        // here and not in the test body.
        const auto line =
            kova->readUntil([](const JsonValue& l) { return nowPlayingOf(l).has_value(); }, 10);
        ASSERT_TRUE(line) << "no nowPlaying line";
        const auto info = *nowPlayingOf(*line);
        EXPECT_EQ(textOf(info, "title"), "One");
        EXPECT_EQ(textOf(info, "artist"), "Ann");
        EXPECT_EQ(textOf(info, "album"), "Alpha");
        const auto* duration = info.if_contains("duration");
        ASSERT_TRUE(duration && duration->is_number());
        EXPECT_NEAR(duration->to_number<double>(), itemSeconds, 0.01);
    }

    // The nowPlaying line of the next item the program starts.
    std::optional<JsonObject> nextNowPlaying() {
        // Reads on from the last line taken, so a test has to call this once for each item that
        // starts or it falls behind. Gives nothing if no item starts within the wait of 10.
        const auto line =
            kova->readUntil([](const JsonValue& l) { return nowPlayingOf(l).has_value(); }, 10);
        return line ? nowPlayingOf(*line) : std::nullopt;
    }

    // Members are destroyed in reverse order: the program ends first, then the bus it is connected
    // to, and last the folder with its media, settings and cache.
    TempDir dir;
    PrivateBus bus;
    std::string first;
    std::string second;
    std::optional<HeadlessProcess> kova;
};

// Each call runs a new playerctl process to its end and returns what it printed. An object
// therefore holds nothing but the bus address, and repeated calls show the player's current state.
class Playerctl {
  public:
    explicit Playerctl(std::string busAddress) : bus_(std::move(busAddress)) {}
    Output operator()(std::vector<std::string> args) const {
        args.insert(args.begin(), {"playerctl", "-p", "kova"});
        return run(args, bus_);
    }
    std::string status() const { return (*this)({"status"}).text; }
    // The fields are joined with "|" and a missing one stays empty, so an item with only a title
    // and a length reads "title|||20000000".
    std::string metadata() const {
        return (*this)({"metadata", "--format",
                        "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}"})
            .text;
    }
    // playerctl prints seconds with a fraction. A failed call gives nothing, which keeps it apart
    // from position 0.
    std::optional<double> position() const {
        const Output out = (*this)({"position"});
        if (!out.ok)
            return std::nullopt;
        return std::strtod(out.text.c_str(), nullptr);
    }
    // A position that cannot be read is not near anything, so a poll simply tries again.
    bool positionNear(double seconds, double tolerance) const {
        const auto at = position();
        return at && std::fabs(*at - seconds) < tolerance;
    }

  private:
    std::string bus_;
};

// Walks through the four items with a real client. The steps build on each other, since each
// starts from the item and status that the one before left.
TEST_F(MprisTest, PlayerctlControlsTheQueue) {
    const Playerctl playerctl(bus.address);
    // Polled, because the status on the bus may follow the nowPlaying line that SetUp waited for.
    ASSERT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }))
        << "status: " << playerctl.status();
    EXPECT_EQ(playerctl.metadata(), "One|Ann|Alpha|20000000");

    // Each row starts from the status of the row before, so play-pause is tried in both
    // directions. The last row leaves the player paused, which the position check below relies on:
    // a playing item would move on.
    struct Step {
        const char* command;
        const char* status;
    } steps[] = {
        {"pause", "Paused"},       {"play", "Playing"}, {"play-pause", "Paused"},
        {"play-pause", "Playing"}, {"pause", "Paused"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_TRUE(playerctl({step.command}).ok);
        EXPECT_TRUE(eventually([&] { return playerctl.status() == step.status; }))
            << playerctl.status();
    }

    // 12.3456 s is 12345.6 ms, truncated to 12345; the player is paused there.
    EXPECT_TRUE(playerctl({"position", "12.3456"}).ok);
    // The tolerance is tight enough to tell truncation from rounding: 12.346 would be 0.001 away
    // and fail.
    EXPECT_TRUE(eventually([&] { return playerctl.positionNear(12.345, 0.0005); }))
        << *playerctl.position();

    // Previous on the first item goes back to its start and keeps it paused.
    EXPECT_TRUE(playerctl({"previous"}).ok);
    EXPECT_TRUE(eventually([&] { return playerctl.positionNear(0, 0.05); }));
    EXPECT_EQ(playerctl.status(), "Paused");
    EXPECT_EQ(playerctl.metadata(), "One|Ann|Alpha|20000000");

    // The second item has no title: it shows the name of the application.
    EXPECT_TRUE(playerctl({"next"}).ok);
    const auto second = nextNowPlaying();
    ASSERT_TRUE(second);
    EXPECT_EQ(textOf(*second, "title"), arabicName);
    EXPECT_EQ(textOf(*second, "artist"), "");
    EXPECT_TRUE(eventually([&] { return playerctl.metadata() == arabicName + "|||20000000"; }))
        << playerctl.metadata();
    // Moving to the next item starts playback although the player was paused, unlike previous on
    // the first item.
    EXPECT_EQ(playerctl.status(), "Playing");

    EXPECT_TRUE(playerctl({"next"}).ok);
    // The line of the third item has to be read here, or the next read would return it in place of
    // the fourth.
    ASSERT_TRUE(nextNowPlaying());
    EXPECT_TRUE(playerctl({"next"}).ok);
    const auto fourth = nextNowPlaying();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(textOf(*fourth, "title"), "Four");

    // Previous on the fourth item starts the third.
    EXPECT_TRUE(playerctl({"previous"}).ok);
    const auto third = nextNowPlaying();
    ASSERT_TRUE(third);
    EXPECT_EQ(textOf(*third, "title"), "Three");
    EXPECT_TRUE(eventually([&] { return playerctl.metadata() == "Three|Cy|Gamma|20000000"; }))
        << playerctl.metadata();

    // Without an item the player is stopped.
    ASSERT_TRUE(
        kova->send(JsonObject{{"post", JsonObject{{"fn", "stop"}, {"args", JsonArray{}}}}}));
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Stopped"; })) << playerctl.status();
}

// A D-Bus peer in the test process: calls the player's methods with any
// arguments and records the properties it announces as changed.
class BusClient {
  public:
    // Connects to the given bus and subscribes to changed properties and seeks. A failed
    // connection leaves both subscriptions at 0; tests check connected() before they make calls.
    explicit BusClient(const std::string& address) : context_(g_main_context_new()) {
        // Signals arrive in the context that is the thread's default when subscribing.
        g_main_context_push_thread_default(context_.get());
        glib::GUniqueOut<GError> error;
        // The two flags together make this a client of a message bus: it authenticates and then
        // registers with the bus, without which no calls could be routed to a bus name.
        connection_ = glib::adoptRef(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (connection_) {
            // The sender is left open, so the match rests on interface, signal name and object
            // path. The callback gets this object as a raw pointer, so the destructor has to end
            // the subscription.
            subscription_ = g_dbus_connection_signal_subscribe(
                connection_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &BusClient::propertiesChanged, this,
                nullptr);
            seekedSubscription_ = g_dbus_connection_signal_subscribe(
                connection_.get(), nullptr, playerInterface, "Seeked", objectPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &BusClient::seekedSignal, this, nullptr);
        }
        // Undoes the push on the same thread. From here on the context runs only where a method
        // iterates it.
        g_main_context_pop_thread_default(context_.get());
    }
    ~BusClient() {
        // An id of 0 means that the subscription was never made. Unsubscribing comes first, so
        // that no callback is set up to reach an object that is going away.
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
        if (seekedSubscription_)
            g_dbus_connection_signal_unsubscribe(connection_.get(), seekedSubscription_);
        if (connection_)
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        // Runs what is still waiting in the context, without blocking, while the members are still
        // alive.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
    }
    bool connected() const { return static_cast<bool>(connection_); }

    // A call that succeeds sets value; one that fails sets error. Tests can therefore judge a call
    // by whether error is empty.
    struct Reply {
        GUnique<GVariant> value;
        std::string error; // the D-Bus error name; empty on success
    };
    // Blocks for up to 5000 ms. The call takes over a floating argument, so callers can pass the
    // result of g_variant_new directly but cannot use it a second time; null stands for no
    // arguments.
    Reply call(const char* interface, const char* method, GVariant* arguments) {
        glib::GUniqueOut<GError> error;
        Reply reply;
        reply.value.reset(g_dbus_connection_call_sync(
            connection_.get(), busName, objectPath, interface, method, arguments, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
        if (error) {
            // Errors sent by the peer carry a D-Bus name. One raised on this side, such as a
            // timeout, may have none, and then its message stands in so that the failure still
            // shows.
            GUnique<char> name(g_dbus_error_get_remote_error(error.get()));
            reply.error = name ? name.get() : error->message;
        }
        return reply;
    }
    // Asks over the bus on each call instead of using a cached value. Returns null if the property
    // is unknown or the call fails.
    GUnique<GVariant> get(const char* interface, const char* property) {
        const Reply reply = call("org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", interface, property));
        if (!reply.value)
            return nullptr;
        GVariant* value = nullptr;
        // The reply is a tuple around a variant. This unpacks the inner value with a reference of
        // its own, which the returned pointer then owns.
        g_variant_get(reply.value.get(), "(v)", &value);
        return GUnique<GVariant>(value);
    }
    // Returns the value in GVariant's text form without type prefixes: text keeps its quotes, as
    // in 'Playing', a double reads 1.0 and a boolean true. Expected values in the tests are
    // written that way.
    std::string getText(const char* interface, const char* property) {
        const auto value = get(interface, property);
        if (!value)
            return "";
        GUnique<char> text(g_variant_print(value.get(), FALSE));
        return text.get();
    }
    // -1 stands for no usable answer and lies far outside the ranges that the polls around a
    // target position wait for.
    std::int64_t positionMicros() {
        const auto value = get(playerInterface, "Position");
        return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT64)
                   ? g_variant_get_int64(value.get())
                   : -1;
    }
    std::string metadataText(const char* key) {
        const auto metadata = get(playerInterface, "Metadata");
        return metadata ? lookupText(metadata.get(), key) : "";
    }

    // Waits for an announcement of `property` that satisfies `match`.
    bool announced(const std::string& property, const std::function<bool(GVariant*)>& match) {
        // Signals are delivered only while the context is iterated, so each try first takes in
        // what has arrived and then searches the whole record. An announcement from before this
        // call matches too, unless forgetAnnouncements removed it.
        return eventually([&] {
            while (g_main_context_iteration(context_.get(), FALSE)) {
            }
            for (const auto& [name, value] : changes_) {
                if (name == property && match(value.get()))
                    return true;
            }
            return false;
        });
    }
    // Call this before the action whose signal is awaited; an older entry with the same value
    // would otherwise satisfy the wait at once.
    void forgetAnnouncements() {
        changes_.clear();
        seeks_.clear();
    }
    // Waits for a Seeked signal that satisfies `match` (microseconds).
    bool seeked(const std::function<bool(std::int64_t)>& match) {
        // Works like announced: it takes in new signals on each try and looks through the
        // positions recorded since the last clearing.
        return eventually([&] {
            while (g_main_context_iteration(context_.get(), FALSE)) {
            }
            return std::any_of(seeks_.begin(), seeks_.end(), match);
        });
    }

    // Text and object paths come back bare, other types in GVariant's text form: an artist list
    // reads ['Ann'] and a length 20000000. A missing key gives "".
    static std::string lookupText(GVariant* dictionary, const char* key) {
        GUnique<GVariant> value(g_variant_lookup_value(dictionary, key, nullptr));
        if (!value)
            return "";
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
            return g_variant_get_string(value.get(), nullptr);
        GUnique<char> text(g_variant_print(value.get(), FALSE));
        return text.get();
    }

  private:
    static void propertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<BusClient*>(data);
        // The signal carries the interface name, a dictionary of changed values and a list of
        // names without values. Child 1 is the dictionary; the other two are not recorded.
        GUnique<GVariant> changed(g_variant_get_child_value(parameters, 1));
        GVariantIter iter;
        g_variant_iter_init(&iter, changed.get());
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        // The & makes name a borrowed pointer, which is copied into a string here. Each value
        // arrives with a reference of its own, which the stored pointer takes over.
        while (g_variant_iter_next(&iter, "{&sv}", &name, &value))
            self->changes_.emplace_back(name, GUnique<GVariant>(value));
    }

    static void seekedSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
        // The signal's single argument is the new position as a 64-bit number of microseconds.
        gint64 position = 0;
        g_variant_get(parameters, "(x)", &position);
        static_cast<BusClient*>(data)->seeks_.push_back(position);
    }

    // Declared before the connection so that it is destroyed after it.
    glib::GUnique<GMainContext> context_;
    GRef<GDBusConnection> connection_;
    guint subscription_ = 0;
    guint seekedSubscription_ = 0;
    std::vector<std::int64_t> seeks_;
    std::vector<std::pair<std::string, GUnique<GVariant>>> changes_;
};

// The type is checked first because asking a variant of another type for its string is an error in
// GLib.
bool isText(GVariant* value, const char* text) {
    return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
           std::string_view(g_variant_get_string(value, nullptr)) == text;
}

JsonValue remoteLine(const char* name) {
    return JsonObject{{"remote", name}};
}

// Compares the fixed properties of both interfaces, and those of the playing first item, with
// their printed GVariant form.
TEST_F(MprisTest, DescribesThePlayer) {
    BusClient client(bus.address);
    ASSERT_TRUE(client.connected());
    // Until the player has taken its name on the bus, calls fail and get returns null.
    ASSERT_TRUE(
        eventually([&] { return client.get(playerInterface, "PlaybackStatus") != nullptr; }));

    // Builds the text that GVariant prints for a list of strings. The size is 1 only before the
    // first entry, so the types a and b give ['a', 'b'] without a leading comma.
    std::string types = "[";
    for (std::string_view type : knownContentTypes())
        types += (types.size() > 1 ? ", '" : "'") + std::string(type) + "'";
    types += "]";
    struct Row {
        const char* interface;
        const char* property;
        std::string value;
    } rows[] = {
        {rootInterface, "Identity", "'Kova'"},
        {rootInterface, "DesktopEntry", "'org.kova.Player'"},
        {rootInterface, "SupportedUriSchemes", "['file']"},
        {rootInterface, "SupportedMimeTypes", types},
        {rootInterface, "CanQuit", "false"},
        {rootInterface, "CanRaise", "false"},
        {rootInterface, "CanSetFullscreen", "false"},
        {rootInterface, "Fullscreen", "false"},
        {rootInterface, "HasTrackList", "false"},
        {playerInterface, "PlaybackStatus", "'Playing'"},
        {playerInterface, "Rate", "1.0"},
        {playerInterface, "MinimumRate", "0.25"},
        {playerInterface, "MaximumRate", "4.0"},
        {playerInterface, "Volume", "1.0"},
        {playerInterface, "CanPlay", "true"},
        {playerInterface, "CanPause", "true"},
        {playerInterface, "CanGoNext", "true"},
        {playerInterface, "CanGoPrevious", "true"},
        {playerInterface, "CanSeek", "true"},
        {playerInterface, "CanControl", "true"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        EXPECT_EQ(client.getText(row.interface, row.property), row.value);
    }
    // Just the prefix is compared, since the part after it tells one track from another.
    EXPECT_TRUE(client.metadataText("mpris:trackid").starts_with("/org/kova/Player/Track/"));
    EXPECT_EQ(client.metadataText("xesam:artist"), "['Ann']");
    EXPECT_EQ(client.metadataText("mpris:length"), "20000000");
}

// A second player on the same bus finds the name taken: it plays on without
// media controls and says so once; the first keeps answering.
TEST_F(MprisTest, SecondPlayerFindsTheNameTaken) {
    // The first player has to own the name before the second starts, or the two could swap roles.
    const Playerctl playerctl(bus.address);
    ASSERT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }));
    TempDir other;
    const std::string errors = other.path() + "/stderr.txt";
    std::optional<HeadlessProcess> second;
    startWithErrorsTo(second, errors, other, bus.address);
    ASSERT_TRUE(second && second->started());
    // Here it is enough that the message has appeared. Its count is checked after the program has
    // ended, when a repeat would be in the file too.
    EXPECT_TRUE(eventually([&] { return occurrences(readFile(errors), "media controls") > 0; }));
    // It plays only files of its own library.
    const std::string own = sineWave(other, "own.wav");
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(second->send(queueLine(own, own)));
    EXPECT_TRUE(
        second->readUntil([](const JsonValue& l) { return nowPlayingOf(l).has_value(); }, 10));
    // The command goes to the owner of the name. The first player pauses and still shows its own
    // item, although the second has started another.
    EXPECT_TRUE(playerctl({"pause"}).ok);
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Paused"; }));
    EXPECT_EQ(playerctl.metadata(), "One|Ann|Alpha|20000000");
    // The end of its input makes the program finish by itself, with exit code 0.
    second->closeInput();
    EXPECT_EQ(second->wait(10), 0);
    EXPECT_EQ(occurrences(readFile(errors), "media controls are unavailable"), 1u)
        << readFile(errors);
}

// The headless host's remote lines run the same handlers, and every change
// of status and track is announced to peers.
TEST_F(MprisTest, RemoteLinesAndAnnouncements) {
    // Commands go in through the program's input, and their effect is watched from the bus.
    BusClient client(bus.address);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(eventually(
        [&] { return client.getText(playerInterface, "PlaybackStatus") == "'Playing'"; }));

    ASSERT_TRUE(kova->send(remoteLine("pause")));
    EXPECT_TRUE(
        client.announced("PlaybackStatus", [](GVariant* v) { return isText(v, "Paused"); }));
    ASSERT_TRUE(kova->send(JsonObject{{"remote", "position"}, {"position", 3.5}}));
    // The line gives seconds and the bus answers in microseconds, so 3.5 becomes 3'500'000. The
    // player was paused before, so the position holds still while it is polled.
    EXPECT_TRUE(eventually([&] { return std::llabs(client.positionMicros() - 3'500'000) < 500; }));

    ASSERT_TRUE(kova->send(remoteLine("next")));
    ASSERT_TRUE(nextNowPlaying());
    EXPECT_TRUE(client.announced("Metadata", [](GVariant* v) {
        return BusClient::lookupText(v, "xesam:title") == arabicName;
    }));
    EXPECT_TRUE(
        client.announced("PlaybackStatus", [](GVariant* v) { return isText(v, "Playing"); }));

    // An announcement of the first item recorded earlier would otherwise satisfy the wait for
    // "One" below.
    client.forgetAnnouncements();
    ASSERT_TRUE(kova->send(remoteLine("previous")));
    const auto first = nextNowPlaying();
    ASSERT_TRUE(first);
    EXPECT_EQ(textOf(*first, "title"), "One");
    EXPECT_TRUE(client.announced(
        "Metadata", [](GVariant* v) { return BusClient::lookupText(v, "xesam:title") == "One"; }));

    // A new speed has no signal of its own; it shows with the next change of status.
    ASSERT_TRUE(
        kova->send(JsonObject{{"post", JsonObject{{"fn", "setSpeed"}, {"args", JsonArray{1.5}}}}}));
    ASSERT_TRUE(kova->send(remoteLine("pause")));
    EXPECT_TRUE(client.announced("Rate", [](GVariant* v) {
        return g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE) && g_variant_get_double(v) == 1.5;
    }));
    // The announced value and the one read on request have to agree.
    EXPECT_EQ(client.getText(playerInterface, "Rate"), "1.5");

    ASSERT_TRUE(
        kova->send(JsonObject{{"post", JsonObject{{"fn", "stop"}, {"args", JsonArray{}}}}}));
    EXPECT_TRUE(
        client.announced("PlaybackStatus", [](GVariant* v) { return isText(v, "Stopped"); }));
    // Play after stop: the engine believes it plays, yet there is nothing to play.
    ASSERT_TRUE(kova->send(remoteLine("play")));
    EXPECT_TRUE(eventually(
        [&] { return client.getText(playerInterface, "PlaybackStatus") == "'Stopped'"; }));
}

// Peers may send anything: wrong types, stale tracks, positions and volumes out
// of range. What is out of range is clamped or ignored; nothing ends the program.
TEST_F(MprisTest, HostileCallsLeaveTheEngineAlone) {
    // The calls run against a paused item at a known position, so an unwanted effect shows in the
    // status, position or track read afterwards.
    BusClient client(bus.address);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(eventually(
        [&] { return client.getText(playerInterface, "PlaybackStatus") == "'Playing'"; }));
    ASSERT_TRUE(kova->send(remoteLine("pause")));
    ASSERT_TRUE(kova->send(JsonObject{{"remote", "position"}, {"position", 3.5}}));
    ASSERT_TRUE(eventually([&] { return std::llabs(client.positionMicros() - 3'500'000) < 500; }));
    // Rows below use this path as the current track, and t points into this string, so it has to
    // stay unchanged while they are built.
    const std::string track = client.metadataText("mpris:trackid");
    ASSERT_FALSE(track.empty());
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    constexpr auto tiny = std::numeric_limits<std::int64_t>::min();
    const char* properties = "org.freedesktop.DBus.Properties";
    const char* t = track.c_str();

    // accepted says that the call returns without a D-Bus error, not that it changes anything: a
    // stale track is accepted and ignored. The arguments are floating variants that the call uses
    // up, so a row can be sent once.
    struct Row {
        const char* what;
        const char* interface;
        const char* method;
        GVariant* arguments;
        bool accepted;
    } rows[] = {
        {"position as text", playerInterface, "SetPosition", g_variant_new("(ss)", t, "1"), false},
        {"track as text", playerInterface, "SetPosition", g_variant_new("(sx)", t, gint64{1}),
         false},
        {"no arguments", playerInterface, "SetPosition", nullptr, false},
        {"stale track", playerInterface, "SetPosition",
         g_variant_new("(ox)", "/org/kova/Player/Track/999999", gint64{1'000'000}), true},
        {"no track", playerInterface, "SetPosition",
         g_variant_new("(ox)", "/org/mpris/MediaPlayer2/TrackList/NoTrack", gint64{1'000'000}),
         true},
        {"negative", playerInterface, "SetPosition", g_variant_new("(ox)", t, gint64{-1}), true},
        {"most negative", playerInterface, "SetPosition", g_variant_new("(ox)", t, tiny), true},
        {"beyond the end", playerInterface, "SetPosition",
         g_variant_new("(ox)", t, gint64{20'000'001}), true},
        {"largest", playerInterface, "SetPosition", g_variant_new("(ox)", t, huge), true},
        {"seek back", playerInterface, "Seek", g_variant_new("(x)", tiny), true},
        {"seek by text", playerInterface, "Seek", g_variant_new("(s)", "10"), false},
        {"open a file", playerInterface, "OpenUri", g_variant_new("(s)", "file:///etc/passwd"),
         true},
        {"open a number", playerInterface, "OpenUri", g_variant_new("(i)", 7), false},
        {"stop", playerInterface, "Stop", nullptr, true},
        {"pause with an argument", playerInterface, "PlayPause", g_variant_new("(i)", 1), false},
        {"unknown method", playerInterface, "Explode", nullptr, false},
        {"quit", rootInterface, "Quit", nullptr, true},
        {"raise", rootInterface, "Raise", nullptr, true},
        {"volume as text", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Volume", g_variant_new_string("loud")), false},
        {"volume", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Volume", g_variant_new_double(0.0)), true},
        {"volume below silence", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Volume", g_variant_new_double(-3.0)), true},
        {"volume not a number", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Volume", g_variant_new_double(NAN)), true},
        {"volume beyond full", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Volume", g_variant_new_double(5.0)), true},
        {"loop as a number", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "LoopStatus", g_variant_new_int32(2)), false},
        {"unknown loop", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "LoopStatus", g_variant_new_string("Forever")),
         false},
        {"shuffle as text", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Shuffle", g_variant_new_string("yes")), false},
        {"rate", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "Rate", g_variant_new_double(100.0)), true},
        {"status", properties, "Set",
         g_variant_new("(ssv)", playerInterface, "PlaybackStatus", g_variant_new_string("Playing")),
         false},
        {"unknown property", properties, "Get", g_variant_new("(ss)", playerInterface, "Loudness"),
         false},
    };
    // The rows share one player and their order counts. Seeking back by the largest amount takes
    // the item to its start, and of the numeric volumes 0.0, -3.0, NaN and 5.0 the last one
    // decides the result.
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto reply = client.call(row.interface, row.method, row.arguments);
        EXPECT_EQ(reply.error.empty(), row.accepted) << reply.error;
    }

    EXPECT_TRUE(kova->started());
    EXPECT_FALSE(kova->wait(0)) << "the program ended";
    // Seeking back as far as can be, then Stop, left the item paused at its start;
    // the volume ended clamped to full.
    EXPECT_EQ(client.getText(playerInterface, "PlaybackStatus"), "'Paused'");
    EXPECT_EQ(client.getText(playerInterface, "Volume"), "1.0");
    // The number and the unknown word sent for this property were refused and left it unchanged;
    // the same goes for the text sent for Shuffle.
    EXPECT_EQ(client.getText(playerInterface, "LoopStatus"), "'None'");
    EXPECT_EQ(client.getText(playerInterface, "Shuffle"), "false");
    // Setting 100.0 was answered without an error, yet the rate stays as it was.
    EXPECT_EQ(client.getText(playerInterface, "Rate"), "1.0");
    // The same track shows that the accepted OpenUri call did not replace the item.
    EXPECT_EQ(client.metadataText("mpris:trackid"), track);
    EXPECT_LT(client.positionMicros(), 500);

    // The service still obeys a proper request.
    EXPECT_TRUE(
        client.call(playerInterface, "SetPosition", g_variant_new("(ox)", t, gint64{7'000'000}))
            .error.empty());
    EXPECT_TRUE(eventually([&] { return std::llabs(client.positionMicros() - 7'000'000) < 500; }));
}

// Wraps a function name and its arguments in the message shape that queueLine builds for
// loadQueue.
JsonValue post(std::string_view fn, JsonArray args = {}) {
    return JsonObject{{"post", JsonObject{{"fn", fn}, {"args", std::move(args)}}}};
}

// The latest state event the page was sent; nothing when none came in time.
std::optional<JsonObject> stateWhere(HeadlessProcess& kova,
                                     const std::function<bool(const JsonObject&)>& match) {
    // Reads lines until a state event satisfies match. Events that do not match are passed over,
    // so a test has to call this after it has caused the change it looks for.
    const auto line = kova.readUntil(
        [&](const JsonValue& l) {
            const auto state = eventOfType(l, "state");
            return state && match(state->get_object());
        },
        10);
    if (!line)
        return std::nullopt;
    return eventOfType(*line, "state")->get_object();
}

// Relative seeks clamped to the item, Stop, and the modes and volume, both
// ways: set from the desktop, the page sees them at the next push; set by the
// page, the desktop reads them.
TEST_F(MprisTest, PlayerctlSeeksStopsAndSetsTheModes) {
    // playerctl sends the commands and shows the results, while the bus client reads exact
    // property values and hears the Seeked signals.
    const Playerctl playerctl(bus.address);
    BusClient client(bus.address);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }));
    // Tests that wait for state or failed events send this line before the action that causes
    // them.
    ASSERT_TRUE(kova->send(JsonObject{{"load", true}}));
    ASSERT_TRUE(playerctl({"pause"}).ok);
    ASSERT_TRUE(playerctl({"position", "2"}).ok);
    // Settled before the relative seeks begin, because the first of them counts from here.
    ASSERT_TRUE(eventually([&] { return playerctl.positionNear(2, 0.01); }));

    // The offsets follow on from each other: 2 + 10 = 12, 12 - 5 = 7, and 7 - 30 = -23, which is
    // clamped to 0.
    struct Seek {
        const char* offset;
        double landsAt;
    } seeks[] = {{"10+", 12}, {"5-", 7}, {"30-", 0}};
    for (const auto& row : seeks) {
        SCOPED_TRACE(row.offset);
        // Without this the Seeked signal of an earlier row could be taken for the one awaited
        // here.
        client.forgetAnnouncements();
        EXPECT_TRUE(playerctl({"position", row.offset}).ok);
        EXPECT_TRUE(eventually([&] { return playerctl.positionNear(row.landsAt, 0.05); }))
            << *playerctl.position();
        // The signal counts microseconds and the table seconds, hence the division: 12'000'000
        // becomes 12.
        EXPECT_TRUE(client.seeked([&](std::int64_t micros) {
            return std::fabs(static_cast<double>(micros) / 1e6 - row.landsAt) < 0.05;
        }));
    }

    // Moves away from the start so that the jump back to 0 on stop can be seen.
    ASSERT_TRUE(playerctl({"position", "9"}).ok);
    ASSERT_TRUE(playerctl({"play"}).ok);
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }));
    EXPECT_TRUE(playerctl({"stop"}).ok);
    // Stop from the desktop pauses the item at its start and keeps it. The stop function posted to
    // the program's input drops the item instead, and the status is then Stopped.
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Paused"; }));
    EXPECT_TRUE(eventually([&] { return playerctl.positionNear(0, 0.05); }));
    EXPECT_EQ(playerctl.metadata(), "One|Ann|Alpha|20000000");

    // One setting under its three names: the playerctl command, the key and value in the page's
    // state, and the property with its printed value. Loop modes are translated, so Track on the
    // desktop is "one" for the page.
    struct Mode {
        std::vector<std::string> command;
        const char* key;
        JsonValue value;
        const char* property;
        const char* read;
    } modes[] = {
        {{"loop", "Track"}, "repeat", "one", "LoopStatus", "'Track'"},
        {{"loop", "Playlist"}, "repeat", "all", "LoopStatus", "'Playlist'"},
        {{"loop", "None"}, "repeat", "off", "LoopStatus", "'None'"},
        {{"shuffle", "On"}, "shuffle", true, "Shuffle", "true"},
        {{"shuffle", "Off"}, "shuffle", false, "Shuffle", "false"},
        {{"volume", "0.5"}, "volume", 0.5, "Volume", "0.5"},
    };
    for (const auto& row : modes) {
        SCOPED_TRACE(row.command[0] + " " + row.command[1]);
        EXPECT_TRUE(playerctl(row.command).ok);
        // The bus is polled first; the page's event for the same change is read from the program's
        // output afterwards.
        EXPECT_TRUE(eventually([&] {
            return client.getText(playerInterface, row.property) == row.read;
        })) << client.getText(playerInterface, row.property);
        EXPECT_TRUE(
            stateWhere(*kova, [&](const JsonObject& s) { return s.at(row.key) == row.value; }));
    }

    // The opposite direction: the page's function sets the mode and playerctl reads it back.
    // playerctl prints a volume with six decimals, so 0.25 reads 0.250000.
    struct Command {
        JsonValue line;
        std::vector<std::string> read;
        const char* answer;
    } commands[] = {
        {post("setRepeat", {"one"}), {"loop"}, "Track"},
        {post("setRepeat", {"all"}), {"loop"}, "Playlist"},
        {post("setShuffle", {true}), {"shuffle"}, "On"},
        {post("setShuffle", {false}), {"shuffle"}, "Off"},
        {post("setVolume", {0.25}), {"volume"}, "0.250000"},
    };
    for (const auto& row : commands) {
        SCOPED_TRACE(jsonText(row.line));
        ASSERT_TRUE(kova->send(row.line));
        EXPECT_TRUE(eventually([&] { return playerctl(row.read).text == row.answer; }))
            << playerctl(row.read).text;
    }

    // A seek beyond the end ends the item, and the next one follows.
    ASSERT_TRUE(kova->send(post("setRepeat", {"off"})));
    // 100 seconds from near the start lies past the 20 of the item. Repeat was turned off just
    // before because the last row on it had set it to "all".
    ASSERT_TRUE(playerctl({"position", "100+"}).ok);
    EXPECT_TRUE(eventually([&] { return playerctl.metadata() == arabicName + "|||20000000"; }))
        << playerctl.metadata();
}

// An item that cannot play: the page hears which and why, the desktop sees
// playback stopped, and the next item plays.
TEST_F(MprisTest, StatusAfterAFailedItem) {
    // A path that does not exist takes the place of an item that cannot play, with a playable one
    // after it in the queue.
    const Playerctl playerctl(bus.address);
    ASSERT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }));
    ASSERT_TRUE(kova->send(JsonObject{{"load", true}}));
    // The path lies inside the library, but no file is ever made there, so the reason reported has
    // to be "missing".
    const std::string missing = dir.path() + "/gone.mp3";
    const std::string queue =
        jsonText(JsonArray{JsonObject{{"path", missing}}, JsonObject{{"path", first}}});
    ASSERT_TRUE(kova->send(post("loadQueue", {queue.c_str(), 0})));
    const auto failed = kova->readUntil(
        [](const JsonValue& l) { return eventOfType(l, "failed").has_value(); }, 10);
    ASSERT_TRUE(failed);
    // The whole event is compared, so a wrong or additional field fails the test as well.
    EXPECT_EQ(*eventOfType(*failed, "failed"),
              JsonValue(JsonObject{
                  {"type", "failed"}, {"index", 0}, {"path", missing}, {"reason", "missing"}}));
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Stopped"; })) << playerctl.status();
    // The failure leaves the player stopped until it is told to go on; the next item is the file
    // from SetUp.
    EXPECT_TRUE(playerctl({"next"}).ok);
    EXPECT_TRUE(eventually([&] { return playerctl.status() == "Playing"; }));
}

// A raw ADTS stream learns its duration while it plays; the desktop hears the
// length then.
TEST(MprisAdts, LengthIsPublishedWhenItBecomesKnown) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    // Builds its own bus and program instead of using the fixture, which would start a queue of
    // WAV files. The order of declaration makes the program end before the bus and the folder do.
    TempDir dir;
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    const std::string stream = dir.path() + "/stream.aac";
    // ADTS is a plain run of frames with no total length stored in front, so the duration cannot
    // simply be read from a header.
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=6", "-c:a", "aac", "-f", "adts", stream},
                    "")
                    .ok);
    HeadlessProcess kova(
        KOVA_EXECUTABLE,
        std::vector<std::string>{"--library", dir.path(), "--audio-sink", "fakesink sync=true"},
        std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", bus.address},
                                                         {"XDG_CONFIG_HOME", dir.mkdir("config")}});
    ASSERT_TRUE(kova.started());
    const std::string queue = jsonText(JsonArray{JsonObject{{"path", stream}, {"title", "Raw"}}});
    ASSERT_TRUE(kova.send(post("loadQueue", {queue.c_str(), 0})));
    const Playerctl playerctl(bus.address);
    EXPECT_TRUE(eventually([&] {
        const auto length = playerctl({"metadata", "mpris:length"});
        // Lengths within a tenth of a second of 6'000'000 microseconds pass. As long as none is
        // published, the text converts to 0 at most and the poll goes on.
        return length.ok && std::llabs(std::atoll(length.text.c_str()) - 6'000'000) < 100'000;
    })) << playerctl({"metadata", "mpris:length"}).text;
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}).text, "Raw");
}

// Without a session bus the program plays on, says so once, and still takes
// remote commands from its input.
TEST(MprisWithoutBus, PlaysOnAndSaysSoOnce) {
    TempDir dir;
    const std::string first = sineWave(dir, "first.wav");
    ASSERT_FALSE(first.empty());
    const std::string errors = dir.path() + "/stderr.txt";
    std::optional<HeadlessProcess> kova;
    // The address is well formed, but nothing listens at that path, so the connection attempt
    // fails. The variable stays set, which keeps the program from looking for another bus.
    startWithErrorsTo(kova, errors, dir, "unix:path=" + dir.path() + "/no-bus");
    ASSERT_TRUE(kova->started());
    ASSERT_TRUE(kova->send(JsonObject{{"load", true}}));
    ASSERT_TRUE(kova->send(queueLine(first, first)));
    ASSERT_TRUE(
        kova->readUntil([](const JsonValue& l) { return nowPlayingOf(l).has_value(); }, 10));
    // The remote line arrives over standard input, so it works without a bus.
    ASSERT_TRUE(kova->send(remoteLine("next")));
    const auto next =
        kova->readUntil([](const JsonValue& l) { return nowPlayingOf(l).has_value(); }, 10);
    ASSERT_TRUE(next);
    EXPECT_EQ(textOf(*nowPlayingOf(*next), "title"), arabicName);
    ASSERT_TRUE(kova->send(remoteLine("pause")));
    const auto paused = kova->readUntil(
        [](const JsonValue& l) {
            const auto state = eventOfType(l, "state");
            // Index 1 is the second item, so the event shows that both next and pause took effect.
            return state && state->at("playing") == false && state->at("index") == 1;
        },
        10);
    EXPECT_TRUE(paused) << "no state push with the item paused";
    // Waits for the message first; the exact counts follow once the program has ended and can
    // write no more.
    EXPECT_TRUE(
        eventually([&] { return readFile(errors).find("media controls") != std::string::npos; }));
    kova->closeInput();
    EXPECT_EQ(kova->wait(10), 0);

    EXPECT_EQ(occurrences(readFile(errors), "media controls"), 1u) << readFile(errors);
    // Both counts being 1 means that the one mention of media controls is this message.
    EXPECT_EQ(occurrences(readFile(errors), "media controls are unavailable"), 1u);
}

// A tagged file the page queues with empty artist and album: the desktop shows
// its tags and cover from the metadata index once the library is indexed.
TEST_F(MprisTest, TagsAndCoverOfTheIndexReachTheDesktop) {
    const TaggedLibrary& media = taggedLibrary();
    ASSERT_TRUE(media.made) << "ffmpeg could not make the media";
    TempDir folder;
    const std::string library = folder.path() + "/Kova";
    // Works on a copy, so the program gets a library folder of this test's own and the shared
    // media stay as they are.
    std::filesystem::copy(media.library, library, std::filesystem::copy_options::recursive);
    // The program started by SetUp holds the bus name, so it has to end before its replacement
    // asks for it.
    kova.reset();
    kova.emplace(
        KOVA_EXECUTABLE,
        std::vector<std::string>{"--library", library, "--audio-sink", "fakesink sync=true"},
        std::vector<std::pair<std::string, std::string>>{
            {"DBUS_SESSION_BUS_ADDRESS", bus.address},
            {"XDG_CONFIG_HOME", folder.mkdir("config")},
            {"XDG_CACHE_HOME", folder.mkdir("cache")}});
    ASSERT_TRUE(kova->started());
    // The page sends a title and leaves artist and album empty. The expected text below has the
    // file's tagged title in place of "02 v24".
    const std::string queue = jsonText(JsonArray{JsonObject{{"path", library + "/Album/02 v24.mp3"},
                                                            {"title", "02 v24"},
                                                            {"artist", ""},
                                                            {"album", ""}}});
    ASSERT_TRUE(kova->send(
        JsonObject{{"post", JsonObject{{"fn", "loadQueue"}, {"args", JsonArray{queue, 0}}}}}));
    ASSERT_TRUE(kova->send(JsonObject{{"load", true}}));
    ASSERT_TRUE(kova->send(
        JsonObject{{"post", JsonObject{{"fn", "scanAsync"}, {"args", JsonArray{false}}}}}));
    const Playerctl playerctl(bus.address);
    // Asks again on each call, because the answer changes when the index has read the file.
    const auto shown = [&] {
        return playerctl({"metadata", "--format",
                          "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{xesam:albumArtist}}|"
                          "{{xesam:trackNumber}}|{{mpris:artUrl}}"})
            .text;
    };
    // The cover is served from the program's cache, under a name made from the hash of the
    // picture's content. The test can therefore work out the whole URL from the picture it put
    // into the file.
    const std::string expected = "Première|Artist A|Album One|Various|1|file://" + folder.path() +
                                 "/cache/kova/art/" + image::contentHash(media.cover) + ".jpg";
    // The wait is longer than usual because the scan of the library has to reach the file first.
    EXPECT_TRUE(eventually([&] { return shown() == expected; }, 30)) << shown();
    const auto length = playerctl({"metadata", "mpris:length"});
    // More than a second is enough here. A failed call or an empty answer converts to 0 and fails.
    EXPECT_GT(std::strtoll(length.text.c_str(), nullptr, 10), 1'000'000) << length.text;
}

} // namespace
} // namespace kova::test
