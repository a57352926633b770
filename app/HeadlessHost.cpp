#include "app/HeadlessHost.h"

#include "app/MetadataServices.h"
#include "app/Resources.h"

#include "bridge/Bridge.h"
#include "bridge/OpenIn.h"
#include "platform/gst/GstAudioPlayer.h"
#include "player/PlayerEngine.h"
#include "server/FileSchemeHandler.h"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kova {
namespace {

// Each input line is handled by the first row whose member it holds; lines
// that hold none of them are ignored, and so is anything that is not a JSON
// object.
struct LineRow {
    std::string_view member;
    void (HeadlessHost::*handle)(const JsonObject& line);
};

const LineRow lineRows[] = {
    {"load", &HeadlessHost::load},
    {"post", &HeadlessHost::post},
    {"open", &HeadlessHost::open},
    {"pick", &HeadlessHost::pick},
    {"chooseFolder", &HeadlessHost::chooseFolder},
    {"remote", &HeadlessHost::remote},
    {"request", &HeadlessHost::request},
    {"stop", &HeadlessHost::stop},
};

glib::GUnique<GSource> attach(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, nullptr);
    return glib::GUnique<GSource>(source);
}

} // namespace

HeadlessHost::HeadlessHost(HeadlessOptions options)
    : options_(std::move(options)), preferences_(glib::userConfigFolder() + "/kova"),
      desktop_([this](const JsonValue& line) { write(line); }),
      library_(std::make_shared<CurrentLibrary>(LibraryRoot::open(options_.libraryFolder))),
      web_(std::make_shared<headless::HeadlessWebHost>(
          [this](const JsonValue& line) { write(line); })),
      mpris_(std::make_unique<dbus::Mpris>()),
      controls_([this](const JsonValue& line) { write(line); }, mpris_.get()),
      metadata_(
          std::make_unique<MetadataServices>(queue_, timers_, glib::userCacheFolder() + "/kova")),
      grabber_(thumbnailerSettings()), copier_(queue_), loop_(g_main_loop_new(nullptr, FALSE)) {
    engine_ = PlayerEngine::create(
        {.player = std::make_unique<gst::GstAudioPlayer>(options_.audioSink),
         .timers = timers_,
         .clock = clock_,
         .controls = &controls_,
         .memory = &preferences_,
         .opener = libraryItemOpener([library = library_] { return library->root(); })});
    metadata_->showInNowPlaying(engine_);
    // As when a web view is made: the bridge first, then the web view it
    // shows, then opened files go to the bridge; the page loads later.
    BridgeContext context{queue_,   timers_,  preferences_, desktop_, options_.libraryFolder,
                          &copier_, library_, &folders_};
    metadata_->observeScans(context);
    bridge_ = Bridge::create(engine_, std::move(context));
    web_->setStartScript(bridge_->shimSource());
    schemeHandler_ =
        std::make_shared<FileSchemeHandler>(library_, queue_, grabber_, metadata_->artFolder());
    scheme_ = std::make_unique<headless::HeadlessScheme>(
        headless::HeadlessScheme::Handler{
            [this](auto task) { schemeHandler_->start(std::move(task)); },
            [this](const auto& task) { schemeHandler_->stop(task); }},
        [this](const JsonValue& line) { write(line); });
    bridge_->setWeb(web_);
    bridge_->webReady();

    // The input is watched, never read blocking, so timers and the player's
    // bus keep running between lines.
    inputSource_ =
        attach(g_unix_fd_source_new(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)),
               G_SOURCE_FUNC(&HeadlessHost::onInput), this);
    interrupt_ = attach(g_unix_signal_source_new(SIGINT), &HeadlessHost::onStopSignal, this);
    terminate_ = attach(g_unix_signal_source_new(SIGTERM), &HeadlessHost::onStopSignal, this);
}

HeadlessHost::~HeadlessHost() {
    inputSource_.reset();
    interrupt_.reset();
    terminate_.reset();
    // The bridge goes before the engine it holds, the engine before the loop;
    // the metadata index makes its last writes.
    bridge_.reset();
    engine_.reset();
    metadata_.reset();
}

int HeadlessHost::run() {
    g_main_loop_run(loop_.get());
    return 0;
}

void HeadlessHost::write(const JsonValue& line) {
    // Slashes as they are: lines carry scripts of paths and URLs, tens of
    // megabytes for a large library, and nothing reads them as markup.
    std::string text = jsonTextKeepingSlashes(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void HeadlessHost::load(const JsonObject& line) {
    // The start script runs at document start, before anything of the page.
    if (line.at("load") == true) {
        web_->beginLoading();
        bridge_->pageLoadStarted();
    }
}

void HeadlessHost::post(const JsonObject& line) {
    // The page's messages reach the bridge as JSON text, as from the web view.
    bridge_->receive(jsonText(line.at("post")));
}

void HeadlessHost::open(const JsonObject& line) {
    if (const auto* path = line.at("open").if_string())
        OpenIn::shared().open(std::string(*path));
}

void HeadlessHost::pick(const JsonObject& line) {
    const auto* list = line.at("pick").if_array();
    if (!list)
        return;
    auto picked = desktop_.takePick();
    if (!picked)
        return;
    std::vector<std::string> paths;
    for (const auto& item : *list) {
        if (const auto* path = item.if_string())
            paths.emplace_back(*path);
    }
    // Dismissed without a choice: the picker calls nothing.
    if (!paths.empty())
        picked(std::move(paths));
}

void HeadlessHost::chooseFolder(const JsonObject& line) {
    const auto* folder = line.at("chooseFolder").if_string();
    auto chosen = desktop_.takeChoice();
    // Dismissed without a choice: the chooser calls nothing.
    if (folder && !folder->empty() && chosen)
        chosen(std::string(*folder));
}

void HeadlessHost::remote(const JsonObject& line) {
    controls_.remote(line);
}

void HeadlessHost::request(const JsonObject& line) {
    scheme_->request(line);
}

void HeadlessHost::stop(const JsonObject& line) {
    scheme_->stop(line);
}

gboolean HeadlessHost::onInput(gint, GIOCondition, gpointer self) {
    return static_cast<HeadlessHost*>(self)->readInput() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean HeadlessHost::onStopSignal(gpointer self) {
    g_main_loop_quit(static_cast<HeadlessHost*>(self)->loop_.get());
    return G_SOURCE_CONTINUE;
}

bool HeadlessHost::readInput() {
    char chunk[65536];
    // The source said the input is ready, so one read does not block.
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0) {
        endOfInput();
        return false;
    }
    input_.append({chunk, static_cast<std::size_t>(n)});
    input_.takeLines([this](std::string_view line) { handleLine(line); });
    return true;
}

void HeadlessHost::handleLine(std::string_view text) {
    const auto line = parseJson(text);
    if (!line || !line->is_object())
        return;
    const auto& object = line->get_object();
    for (const auto& row : lineRows) {
        if (object.contains(row.member)) {
            (this->*row.handle)(object);
            return;
        }
    }
}

void HeadlessHost::endOfInput() {
    // A last line without its line end still counts.
    handleLine(input_.takeRest());
    quitWhenDone();
}

void HeadlessHost::quitWhenDone() {
    // Quit once the work queued so far has run, so that the scripts of the
    // last messages still go out, once messages put off during a burst have
    // been handled, and once the imports asked for have ended and been
    // announced.
    queue_.post([this] {
        if (bridge_->idle()) {
            g_main_loop_quit(loop_.get());
            return;
        }
        quitTimer_ = timers_.oneShot(0.05, [this] { quitWhenDone(); });
    });
}

} // namespace kova
