#include "bridge/Bridge.h"

#include "base/Config.h"
#include "base/WeakCallback.h"
#include "bridge/BootstrapScript.h"
#include "bridge/FileImport.h"
#include "bridge/LibraryWatch.h"
#include "bridge/MediaLibrary.h"
#include "bridge/OpenIn.h"
#include "bridge/ScanEvent.h"
#include "player/PlayerEngine.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <variant>

namespace kova {
namespace {

constexpr double pushInterval = 0.4;

// How a command reads one argument of `args`.
enum class Rule {
    Text,             // a JSON string, unchanged
    ExactInteger,     // a number that is exactly a whole number in the int64 range; else 0
    Float,            // any number, as a float
    TruncatedInteger, // any number, truncated toward zero; else 0
    Boolean,          // a JSON true or false; anything else is false
};

// An argument's value when it is missing or not accepted. For text, no
// fallback means the argument is required: without it the command stops.
struct Param {
    Rule rule;
    std::variant<std::monostate, std::string_view, float> fallback;
};

constexpr Param text(std::string_view fallback) {
    return {Rule::Text, fallback};
}
constexpr Param requiredText() {
    return {Rule::Text, std::monostate{}};
}
constexpr Param exactInteger() {
    return {Rule::ExactInteger, std::monostate{}};
}
constexpr Param floatNumber(float fallback) {
    return {Rule::Float, fallback};
}
constexpr Param truncatedInteger() {
    return {Rule::TruncatedInteger, std::monostate{}};
}
constexpr Param boolean() {
    return {Rule::Boolean, std::monostate{}};
}

using Value = std::variant<std::string, std::int64_t, float, bool>;

// The arguments of one message as its command reads them.
class Args {
  public:
    void push(Value value) { values_.push_back(std::move(value)); }
    const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
    std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
    float number(std::size_t i) const { return std::get<float>(values_.at(i)); }
    bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }

  private:
    std::vector<Value> values_;
};

// A JSON number that reads as a whole int64 without rounding. Booleans are
// not numbers here: a page that posts true means no position.
std::optional<std::int64_t> exactIntegerOf(const JsonValue& v) {
    if (v.is_int64())
        return v.get_int64();
    if (v.is_double()) {
        const double d = v.get_double();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Out-of-range values saturate: a plain conversion of them is undefined.
std::optional<std::int64_t> truncatedIntegerOf(const JsonValue& v) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return v.get_uint64() > static_cast<std::uint64_t>(max)
                   ? max
                   : static_cast<std::int64_t>(v.get_uint64());
    if (v.is_double()) {
        const double d = std::trunc(v.get_double());
        if (std::isnan(d))
            return std::nullopt;
        if (d >= 9223372036854775808.0)
            return max;
        if (d < -9223372036854775808.0)
            return min;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Numbers beyond the float range become infinities, as IEEE conversion gives.
std::optional<float> floatOf(const JsonValue& v) {
    if (!v.is_number())
        return std::nullopt;
    const double d = v.to_number<double>();
    constexpr double limit = std::numeric_limits<float>::max();
    if (d > limit)
        return std::numeric_limits<float>::infinity();
    if (d < -limit)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The value of one argument; nothing only for a missing required text.
std::optional<Value> readArgument(const Param& param, const JsonValue* arg) {
    switch (param.rule) {
    case Rule::Text:
        if (arg && arg->is_string())
            return std::string(arg->get_string());
        if (const auto* fallback = std::get_if<std::string_view>(&param.fallback))
            return std::string(*fallback);
        return std::nullopt;
    case Rule::ExactInteger:
        return arg ? exactIntegerOf(*arg).value_or(0) : 0;
    case Rule::Float:
        if (auto number = arg ? floatOf(*arg) : std::nullopt)
            return *number;
        return std::get<float>(param.fallback);
    case Rule::TruncatedInteger:
        return arg ? truncatedIntegerOf(*arg).value_or(0) : 0;
    case Rule::Boolean:
        return arg && arg->is_bool() && arg->get_bool();
    }
    return std::nullopt;
}

// What the page hears after a command has run.
enum class FollowUp {
    None,
    PushState,
    // {"type": "track", "index": <argument 1>}, then the state.
    TrackEventThenPushState,
};

struct Command {
    std::string_view name;
    std::vector<Param> params;
    // False when the command gave up; its follow-up is skipped then.
    bool (*action)(Bridge&, const Args&);
    FollowUp followUp;
};

// The queue text must parse as an array of objects before anything changes.
bool loadQueue(Bridge& bridge, const Args& args) {
    auto parsed = parseJson(args.text(0));
    if (!parsed || !parsed->is_array())
        return false;
    auto& items = parsed->get_array();
    for (const auto& item : items) {
        if (!item.is_object())
            return false;
    }
    auto& engine = *bridge.engine();
    engine.setQueue(std::vector<JsonValue>(std::make_move_iterator(items.begin()),
                                           std::make_move_iterator(items.end())));
    // The engine ignores an index outside the queue.
    engine.playIndex(args.integer(1));
    return true;
}

bool scan(Bridge& b, const Args&) {
    b.scanForPage();
    return true;
}
bool storePreferences(Bridge& b, const Args& a) {
    b.context().preferences.set(config::pagePreferencesKey, a.text(0));
    return true;
}
bool play(Bridge& b, const Args&) {
    b.engine()->play();
    return true;
}
bool pause(Bridge& b, const Args&) {
    b.engine()->pause();
    return true;
}
bool stop(Bridge& b, const Args&) {
    b.engine()->stop();
    return true;
}
bool seek(Bridge& b, const Args& a) {
    b.engine()->seek(a.integer(0));
    return true;
}
bool setSpeed(Bridge& b, const Args& a) {
    b.engine()->setSpeed(a.number(0));
    return true;
}
bool setSleepTimer(Bridge& b, const Args& a) {
    // Zero or less cancels the timer.
    b.engine()->setSleep(a.integer(0));
    return true;
}
bool next(Bridge& b, const Args&) {
    // In the order the engine plays: the next of a shuffled round, or the
    // pause at the end of the queue.
    b.engine()->next();
    return true;
}
bool previous(Bridge& b, const Args&) {
    // The item played before, or the start of the first one.
    b.engine()->previous();
    return true;
}
bool setRepeat(Bridge& b, const Args& a) {
    // "off", "all" or "one"; anything else turns repeat off.
    b.engine()->setRepeat(repeatNamed(a.text(0)));
    return true;
}
bool setShuffle(Bridge& b, const Args& a) {
    b.engine()->setShuffle(a.flag(0));
    return true;
}
bool setVolume(Bridge& b, const Args& a) {
    // The engine keeps 0 to 1.
    b.engine()->setVolume(a.number(0));
    return true;
}
bool haptic(Bridge& b, const Args&) {
    b.context().desktop.haptic();
    return true;
}
bool pickFolder(Bridge& b, const Args&) {
    b.importFiles();
    return true;
}
bool openSettings(Bridge& b, const Args&) {
    b.context().desktop.openSettings();
    return true;
}
// The page asks the phone to turn the screen for a video. A desktop window has
// no orientation of its own and a phone's compositor turns it with the device,
// so there is nothing to do; the row exists so the message is taken quietly.
bool rotate(Bridge&, const Args&) {
    return true;
}
bool videoNative(Bridge& b, const Args& a) {
    b.presentNativeVideo(a.text(0));
    return true;
}
bool quit(Bridge& b, const Args&) {
    b.context().desktop.quit();
    return true;
}
bool cancelImport(Bridge& b, const Args& a) {
    b.cancelImport(a.integer(0));
    return true;
}
bool pickLibrary(Bridge& b, const Args&) {
    b.chooseLibrary();
    return true;
}

// Checked in this order; the first equal name wins.
const std::array<Command, 22> commands{{
    {"scanAsync", {}, scan, FollowUp::None},
    {"prefsSet", {text("{}")}, storePreferences, FollowUp::None},
    {"loadQueue", {requiredText(), exactInteger()}, loadQueue, FollowUp::TrackEventThenPushState},
    {"play", {}, play, FollowUp::PushState},
    {"pause", {}, pause, FollowUp::PushState},
    {"stop", {}, stop, FollowUp::PushState},
    {"seek", {exactInteger()}, seek, FollowUp::PushState},
    {"setSpeed", {floatNumber(1.0f)}, setSpeed, FollowUp::None},
    {"setSleepTimer", {truncatedInteger()}, setSleepTimer, FollowUp::None},
    {"next", {}, next, FollowUp::PushState},
    {"previous", {}, previous, FollowUp::PushState},
    {"setRepeat", {text("off")}, setRepeat, FollowUp::PushState},
    {"setShuffle", {boolean()}, setShuffle, FollowUp::PushState},
    {"setVolume", {floatNumber(1.0f)}, setVolume, FollowUp::PushState},
    {"haptic", {}, haptic, FollowUp::None},
    {"pickFolder", {}, pickFolder, FollowUp::None},
    {"openSettings", {}, openSettings, FollowUp::None},
    {"rotate", {}, rotate, FollowUp::None},
    {"videoNative", {text("")}, videoNative, FollowUp::None},
    {"quit", {}, quit, FollowUp::None},
    {"cancelImport", {exactInteger()}, cancelImport, FollowUp::None},
    {"pickLibrary", {}, pickLibrary, FollowUp::None},
}};

const Command* findCommand(std::string_view name) {
    for (const auto& command : commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<Bridge> Bridge::create(std::shared_ptr<PlayerEngine> engine,
                                       BridgeContext context) {
    std::shared_ptr<Bridge> bridge(new Bridge(std::move(engine), std::move(context)));
    const std::weak_ptr<Bridge> weak = bridge;
    bridge->pushTimer_ = bridge->context_.timers.repeating(
        pushInterval, whileAlive(weak, [](Bridge& self) { self.pushState(); }));
    // What the engine did by itself reaches the page at once: an item that
    // cannot play (the page shows it and asks for the next one), and the
    // next item starting.
    // A failure reaches the page after the command that caused it has been
    // answered, so that the page hears of the new item first.
    bridge->engine_->observeFailures(whileAlive(weak, [](Bridge& self, const auto& failure) {
        JsonValue event = JsonObject{{"type", "failed"},
                                     {"index", failure.index},
                                     {"path", failure.path},
                                     {"reason", platform::failureCode(failure.reason)}};
        self.context_.queue.post(whileAlive(self.weak_from_this(), [event](Bridge& bridge) {
            bridge.send(event);
            bridge.pushState();
        }));
    }));
    bridge->engine_->observeChanges(whileAlive(weak, [](Bridge& self) { self.pushState(); }));
    if (auto* folders = bridge->context_.folders) {
        bridge->watch_ = std::make_unique<LibraryWatch>(
            *folders, bridge->context_.timers,
            whileAlive(weak, [](Bridge& self) { self.refreshLibrary(); }),
            [](std::string_view message) {
                std::fprintf(stderr, "kova: %.*s\n", static_cast<int>(message.size()),
                             message.data());
            },
            LibraryWatch::Timing{});
    }
    return bridge;
}

Bridge::Bridge(std::shared_ptr<PlayerEngine> engine, BridgeContext context)
    : page_(PageChannel::create(context.queue)), engine_(std::move(engine)),
      context_(std::move(context)) {
    if (!context_.library)
        context_.library =
            std::make_shared<CurrentLibrary>(LibraryRoot::open(context_.libraryFolder));
    if (!context_.copier) {
        inlineCopier_ = std::make_unique<InlineFileCopier>(context_.queue);
        context_.copier = inlineCopier_.get();
    }
    importer_ =
        Importer::create(*context_.copier, context_.library,
                         [page = std::weak_ptr<PageChannel>(page_)](const JsonValue& event) {
                             if (const auto channel = page.lock())
                                 channel->send(event);
                         });
}

Bridge::~Bridge() {
    if (pushTimer_)
        pushTimer_->cancel();
}

void Bridge::receive(std::string_view bodyText) {
    if (auto body = parseJson(bodyText))
        receive(*body);
}

void Bridge::receive(const JsonValue& body) {
    if (!inbox_.empty() || spentThisTurn_ >= turnBudgetSeconds) {
        inbox_.push_back(body);
        queueDrain();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    handle(body);
    spend(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void Bridge::spend(double seconds) {
    spentThisTurn_ += seconds;
    // The budget renews once the loop has nothing more urgent to do.
    if (!turnMarked_) {
        turnMarked_ = true;
        context_.queue.postWhenIdle(whileAlive(weak_from_this(), [](Bridge& self) {
            self.turnMarked_ = false;
            self.spentThisTurn_ = 0;
        }));
    }
}

void Bridge::queueDrain() {
    if (drainQueued_)
        return;
    drainQueued_ = true;
    // Waiting messages are handled when the loop is idle, a budget's worth at
    // a time: the page's requests, and the rest of a burst still on its way
    // from the web view, come first.
    context_.queue.postWhenIdle(whileAlive(weak_from_this(), [](Bridge& self) {
        self.drainQueued_ = false;
        self.drainInbox();
    }));
}

void Bridge::drainInbox() {
    const auto start = std::chrono::steady_clock::now();
    double spent = 0;
    while (!inbox_.empty() && spent < turnBudgetSeconds) {
        const JsonValue body = std::move(inbox_.front());
        inbox_.pop_front();
        handle(body);
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    spentThisTurn_ = spent;
    if (!inbox_.empty())
        queueDrain();
    else
        spend(0);
}

void Bridge::handle(const JsonValue& body) {
    const auto* message = body.if_object();
    if (!message || message->empty())
        return;
    const auto* fn = message->if_contains("fn");
    if (!fn || !fn->is_string())
        return;
    const Command* command = findCommand(fn->get_string());
    if (!command)
        return;

    static const JsonArray noArgs;
    const auto* argsValue = message->if_contains("args");
    const JsonArray& given = argsValue && argsValue->is_array() ? argsValue->get_array() : noArgs;
    Args args;
    for (std::size_t i = 0; i < command->params.size(); ++i) {
        auto value = readArgument(command->params[i], i < given.size() ? &given[i] : nullptr);
        if (!value)
            return;
        args.push(std::move(*value));
    }

    if (!command->action(*this, args))
        return;
    switch (command->followUp) {
    case FollowUp::None:
        break;
    case FollowUp::TrackEventThenPushState:
        send(JsonObject{{"type", "track"}, {"index", args.integer(1)}});
        pushState();
        break;
    case FollowUp::PushState:
        pushState();
        break;
    }
}

void Bridge::setWeb(std::weak_ptr<platform::WebHost> web) {
    page_->setWeb(std::move(web));
}

void Bridge::webReady() {
    auto& openIn = OpenIn::shared();
    openIn.bridge = weak_from_this();
    if (openIn.pending) {
        const std::string path = std::move(*openIn.pending);
        openIn.pending.reset();
        handleOpen(path);
    }
}

void Bridge::pushState() {
    // A page that is not there yet gets the state at the next tick instead.
    if (!page_->hasPage())
        return;
    // The modes ride on the state event only; the page's snapshot keeps its
    // four members.
    page_->pushState(engine_->state(), JsonObject{{"repeat", repeatName(engine_->repeat())},
                                                  {"shuffle", engine_->shuffle()},
                                                  {"volume", engine_->volume()}});
}

void Bridge::send(const JsonValue& event) {
    page_->send(event);
}

void Bridge::evaluate(std::string script) {
    page_->evaluate(std::move(script));
}

std::string Bridge::shimSource() {
    return startScript(context_.preferences.get(config::pagePreferencesKey), context_.libraryFolder,
                       {}, desktopAbilities());
}

DesktopAbilities Bridge::desktopAbilities() const {
    return {context_.desktop.canVibrate(), context_.desktop.canOpenSettings()};
}

void Bridge::sendScan() {
    scanLibrary(false);
}

void Bridge::scanForPage() {
    // The page asks once its own code runs, so whatever reached it before
    // may have been lost with the document it replaced.
    if (!pageAskedScan_) {
        pageAskedScan_ = true;
        if (context_.pageStarted)
            context_.pageStarted();
    }
    sendScan();
}

void Bridge::pageLoadStarted() {
    pageAskedScan_ = false;
}

void Bridge::refreshLibrary() {
    scanLibrary(true);
}

void Bridge::scanLibrary(bool onlyWhenChanged) {
    const std::string libraryFolder = context_.libraryFolder;
    if (context_.scanning)
        context_.scanning(libraryFolder);
    // One walk yields the scan, the counts of the diagnostics and the browse
    // map, and watches each folder before it reads it.
    FolderVisitor beforeRead;
    if (watch_) {
        watch_->beginWalk();
        beforeRead = [this](const std::string& folder) { watch_->folderMet(folder); };
    }
    LibraryReading reading =
        readLibrary(libraryFolder, true, beforeRead, SubfolderListings::Compact);
    if (watch_)
        watch_->endWalk();
    std::string eventText = scanEventText(reading.files);
    std::string script =
        rescanScript(reading.browse, reading.compact,
                     diagObject(libraryFolder, reading.counts, {}, desktopAbilities()));
    const std::hash<std::string_view> hash;
    const std::size_t shown = hash(eventText) ^ (hash(script) * 0x9e3779b97f4a7c15ull);
    if (onlyWhenChanged && shownLibrary_ == shown) {
        if (context_.scannedUnchanged)
            context_.scannedUnchanged(libraryFolder);
        return;
    }
    shownLibrary_ = shown;
    page_->sendText(eventText);
    evaluate(std::move(script));
    // Observers look at the scan once the page has been handed it: a large
    // library's event then does not wait for them.
    if (context_.scanned) {
        auto scan = std::make_shared<const JsonArray>(std::move(reading.files));
        context_.queue.post(whileAlive(weak_from_this(), [scan, libraryFolder](Bridge& self) {
            self.context_.scanned(
                libraryFolder, *scan,
                [page = std::weak_ptr<PageChannel>(self.page_)](const std::string& next) {
                    if (const auto alive = page.lock())
                        alive->sendText(next);
                });
            // Letting a large scan go takes milliseconds; what the observers
            // asked for (what the index knows, for the page) goes first.
            self.context_.queue.postWhenIdle([scan] {});
        }));
    }
}

void Bridge::chooseLibrary() {
    context_.queue.post(whileAlive(weak_from_this(), [](Bridge& self) {
        // Without a window the chooser is not shown and nothing else happens.
        self.context_.desktop.chooseFolder([weak = self.weak_from_this()](std::string folder) {
            if (const auto bridge = weak.lock())
                bridge->switchLibrary(folder);
        });
    }));
}

bool Bridge::switchLibrary(const std::string& folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder, error);
    auto root = error ? nullptr : LibraryRoot::open(canonical.string());
    if (!root) {
        std::fprintf(stderr, "kova: cannot use %s as the library folder\n", folder.c_str());
        return false;
    }
    // Requests, imports and thumbnails under way keep the root they started with.
    if (context_.library)
        context_.library->set(root);
    context_.libraryFolder = root->folder();
    context_.preferences.set(config::libraryPreferencesKey, context_.libraryFolder);
    if (watch_)
        watch_->clear();
    // The page's snapshot names the new folder before the scan arrives, and
    // a reload of the page starts from it.
    evaluate(libraryFolderScript(context_.libraryFolder));
    page_->setStartScript(shimSource());
    sendScan();
    return true;
}

void Bridge::presentNativeVideo(const std::string& path) {
    context_.queue.post(whileAlive(weak_from_this(), [path](Bridge& self) {
        if (path.empty())
            return;
        // The page hears whether the desktop's player shows the video, so
        // that it says once whether it can be played at all.
        auto tell = whileAlive(self.weak_from_this(), [path](Bridge& bridge, bool shown) {
            bridge.send(JsonObject{
                {"type", "video"}, {"path", path}, {"state", shown ? "shown" : "failed"}});
        });
        // Only regular files of the library are shown, whatever path the page
        // sends and wherever a link in the library points; the player gets
        // the file that was checked, not the path.
        const auto root = self.context_.library->root();
        LibraryFile file = root ? root->openFile(path) : LibraryFile{};
        if (!file) {
            tell(false);
            return;
        }
        if (!self.context_.desktop.presentVideo(std::move(file.fd), path, tell))
            tell(false);
    }));
}

} // namespace kova
