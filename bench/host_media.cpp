// Times page media elements on the same files from file:// URLs (with the web
// process's sandbox given the folder) and from kova URLs (through the media
// relay and the scheme handler), side by side in one web view: the time from
// setting the source to loadedmetadata, and from setting currentTime to
// seeked. Driven by bench/compare_media.sh.
//
//   host_media FOLDER ROUNDS FILE...

#include "platform/api/FrameGrabber.h"
#include "platform/glib/GRef.h"
#include "platform/glib/MainLoop.h"
#include "platform/gtk/MediaRelay.h"
#include "platform/gtk/WebKitSchemeTask.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kova;

// Building the scheme handler takes a FrameGrabber, but the benchmark times media loads and seeks,
// so this one does no decoding.
class NoFrames final : public platform::FrameGrabber {
  public:
    void grab(kova::FileDescriptor, double, int, int,
              std::function<void(std::optional<std::string>)> done) override {
        // Answers before returning, with no picture, so a caller that waits for `done` is not left
        // hanging.
        done(std::nullopt);
    }
};

// Shared by callInPage, which waits on `done`, and the callback, which fills it in. `done` means
// the call has ended, well or badly; `json` stays empty when it gave no usable result.
struct Call {
    bool done = false;
    std::optional<std::string> json;
};

void called(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    // Set before the result is looked at, so that the early return below also ends the wait in
    // callInPage.
    call->done = true;
    glib::GUniqueOut<GError> error;
    auto value = glib::adoptRef(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, error.out()));
    // The finish function gives null when the script threw or its promise was rejected; `json`
    // then stays empty and the caller sees a failure.
    if (!value)
        return;
    // A result that has no JSON form, such as undefined, gives null here and is treated like a
    // failed call.
    glib::GUnique<char> json(jsc_value_to_json(value.get(), 0));
    if (json)
        call->json = json.get();
}

std::optional<std::string> callInPage(WebKitWebView* view, const std::string& body) {
    Call call;
    // The body runs as the inside of an async function, so it may use await and return at its top
    // level, and the callback comes once the returned promise has settled. The length -1 means the
    // text ends at its null character.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, called, &call);
    const gint64 giveUp = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    // The loop has to be run here rather than slept through, because the completion callback is
    // delivered by this same main context.
    while (!call.done && g_get_monotonic_time() < giveUp)
        g_main_context_iteration(nullptr, TRUE);
    return call.json;
}

// Loads `url` into a new video element, then seeks to each position; the
// milliseconds to loadedmetadata followed by those of each seek, as JSON.
std::string measureScript(const std::string& url) {
    // Each listener is added before the step that fires its event, so the event cannot be missed.
    // The seeks jump back and forth, from 270 to 30 to 150 seconds and so on, so that playing on
    // from the last position does not help. Success gives six numbers, one load and five seeks;
    // any media error gives null, dropping the times already taken. The finally block unloads the
    // element so that it does not compete with the next measurement.
    return R"(
const el = document.createElement('video');
el.muted = true;
document.body.appendChild(el);
const once = (name) => new Promise((resolve, reject) => {
  el.addEventListener(name, resolve, { once: true });
  el.addEventListener('error', () => reject(new Error('media error')), { once: true });
});
try {
  const times = [];
  let start = performance.now();
  const metadata = once('loadedmetadata');
  el.src = ')" +
           url + R"(';
  await metadata;
  times.push(performance.now() - start);
  for (const position of [270, 30, 150, 290, 5]) {
    const seeked = once('seeked');
    start = performance.now();
    el.currentTime = position;
    await seeked;
    times.push(performance.now() - start);
  }
  return times;
} catch (e) {
  return null;
} finally {
  el.removeAttribute('src');
  el.load();
  el.remove();
}
)";
}

// Takes a copy, since sorting would otherwise reorder the caller's samples. No samples gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an even count the two middle values are averaged: 4, 1, 3, 2 sorts to 1, 2, 3, 4,
    // `middle` is 2, and the result is (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Picks the numbers out of a flat JSON array without a parser: where strtod reads nothing, one
// character is skipped. "[12.5,3]" skips the bracket, reads 12.5, skips the comma and reads 3;
// "null" yields an empty list, which main takes as a failure.
std::vector<double> numbers(const std::string& json) {
    std::vector<double> values;
    const char* text = json.c_str();
    while (*text) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text) {
            values.push_back(value);
            text = end;
        } else {
            ++text;
        }
    }
    return values;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER ROUNDS FILE...\n", argv[0]);
        return 2;
    }
    // Must be an absolute path, because g_filename_to_uri makes no URI from a relative one.
    const std::string folder = argv[1];
    // atoi gives 0 for text that is not a number, so at least one round is measured whatever is
    // passed.
    const int rounds = std::max(1, std::atoi(argv[2]));
    // Names relative to FOLDER; they are joined to it below, and also label the printed rows.
    const std::vector<std::string> files(argv + 3, argv + argc);

    gtk_init();
    glib::GLibMainQueue queue;
    NoFrames grabber;
    // Declared after the queue and the grabber it is given, so its local reference goes before
    // they do. The relay's callback holds a second reference, and the relay is destroyed earlier
    // still.
    auto handler = std::make_shared<FileSchemeHandler>(folder, queue, grabber);

    // The relay, the sandbox path and the kova scheme are all set up on this context before a view
    // is made from it, since a web process that is already running would not pick up a new sandbox
    // path.
    auto context = glib::adoptRef(webkit_web_context_new());
    gtk::MediaRelay relay(
        context.get(),
        gtk::MediaRelay::findModules(KOVA_BUILD_DIR, {KOVA_EXTENSION_DIR, KOVA_PLUGIN_DIR}),
        [handler](std::shared_ptr<platform::SchemeTask> task) { handler->start(std::move(task)); });
    // Only for the file:// side; the application never does this.
    webkit_web_context_add_path_to_sandbox(context.get(), folder.c_str(), TRUE);
    // The callback gets a bare pointer and no destroy function, so the handler must outlive the
    // context's requests. It does so as a local declared before `context`.
    webkit_web_context_register_uri_scheme(
        context.get(), "kova",
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<FileSchemeHandler*>(data)->start(
                gtk::WebKitSchemeTask::create(request, nullptr));
        },
        handler.get(), nullptr);

    auto settings = glib::adoptRef(webkit_settings_new());
    // Nobody clicks in this window, so media must not wait for a user gesture.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    // A new widget has a floating reference. Sinking it gives this function a reference of its
    // own, which `viewRef` then releases; the window takes another when the view becomes its
    // child.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(), nullptr)));
    auto viewRef = glib::adoptRef(view);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // The page lies in the media folder so that its file:// media are same-folder loads.
    const std::string page = folder + "/bench.html";
    // Replaces any bench.html already in the folder and leaves the new one there afterwards.
    g_file_set_contents(page.c_str(), "<!doctype html><html><body></body></html>", -1, nullptr);
    glib::GUnique<char> pageUri(g_filename_to_uri(page.c_str(), nullptr, nullptr));
    webkit_web_view_load_uri(view, pageUri.get());
    // The URI test covers the moment before loading begins, when the view may not yet report that
    // it is loading.
    while (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view))
        g_main_context_iteration(nullptr, TRUE);

    struct Sample {
        std::vector<double> metadata;
        std::vector<double> seeks;
    };
    std::map<std::string, std::map<std::string, Sample>> samples; // file -> scheme -> times
    bool failed = false;
    // Round 0 is the warm-up, hence the `<=`: ROUNDS of 3 runs rounds 0 to 3 and keeps the times
    // of the last three.
    for (int round = 0; round <= rounds; ++round) {
        for (const auto& file : files) {
            const std::string path = folder + "/" + file;
            glib::GUnique<char> fileUrl(g_filename_to_uri(path.c_str(), nullptr, nullptr));
            // Alternate which side goes first so neither always meets a warm cache.
            std::vector<std::pair<std::string, std::string>> sides{{"file", fileUrl.get()},
                                                                   {"kova", mediaURLForPath(path)}};
            // Rounds 0 and 2 start with file, rounds 1 and 3 with kova.
            if (round % 2)
                std::swap(sides[0], sides[1]);
            for (const auto& [scheme, url] : sides) {
                const auto result = callInPage(view, measureScript(url));
                const auto times = result ? numbers(*result) : std::vector<double>{};
                // One load time and at least one seek are needed. A failure during the warm-up
                // counts too, and the other side and files are still measured.
                if (times.size() < 2) {
                    std::fprintf(stderr, "%s from %s failed to load or seek\n", file.c_str(),
                                 scheme.c_str());
                    failed = true;
                    continue;
                }
                if (round == 0)
                    continue; // warm-up
                auto& sample = samples[file][scheme];
                sample.metadata.push_back(times[0]);
                // The seeks of all rounds are pooled, five from each, so three rounds give fifteen
                // and the median is the eighth.
                sample.seeks.insert(sample.seeks.end(), times.begin() + 1, times.end());
            }
        }
    }
    gtk_window_destroy(GTK_WINDOW(window));

    // Per file the medians; overall the ratio of their sums, so that a file
    // whose seeks take a millisecond or two does not decide the result.
    double fileMetaSum = 0, kovaMetaSum = 0, fileSeekSum = 0, kovaSeekSum = 0;
    // Gives 0 instead of dividing by zero when the file side has no times.
    const auto ratio = [](double kova, double file) { return file > 0 ? kova / file : 0.0; };
    for (const auto& file : files) {
        // A file that never succeeded gets an empty entry here, so its row is printed with zeros.
        auto& bySide = samples[file];
        const double fileMeta = median(bySide["file"].metadata);
        const double kovaMeta = median(bySide["kova"].metadata);
        const double fileSeek = median(bySide["file"].seeks);
        const double kovaSeek = median(bySide["kova"].seeks);
        std::printf("%-10s loadedmetadata: file:// %7.1f ms, kova %7.1f ms (%.2fx)   "
                    "seek to seeked: file:// %6.1f ms, kova %6.1f ms (%.2fx)\n",
                    file.c_str(), fileMeta, kovaMeta, ratio(kovaMeta, fileMeta), fileSeek, kovaSeek,
                    ratio(kovaSeek, fileSeek));
        fileMetaSum += fileMeta;
        kovaMetaSum += kovaMeta;
        fileSeekSum += fileSeek;
        kovaSeekSum += kovaSeek;
    }
    // For seek medians of 2 and 100 ms from file and 4 and 110 ms from kova, the ratio of sums is
    // 114 / 102, about 1.12, where averaging 2.0 and 1.1 would give 1.55.
    const double metadataRatio = ratio(kovaMetaSum, fileMetaSum);
    const double seekRatio = ratio(kovaSeekSum, fileSeekSum);
    std::printf("all files, kova / file://: loadedmetadata %.2fx, seek to seeked %.2fx "
                "(goal: at most 1.50x) %s\n",
                metadataRatio, seekRatio,
                metadataRatio <= 1.5 && seekRatio <= 1.5 ? "met" : "NOT MET");
    // The exit status tells whether every load and seek worked, not whether the goal was met.
    return failed ? 1 : 0;
}
