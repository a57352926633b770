// The real page in the real WebKitGTK view, run by the application in-process
// over a library of the caller's: what the page costs when a scan event
// arrives (main-thread CPU time of the web process from the event until "All
// audio" is painted, and the wall time), what scrolling that list costs (the
// web process's main-thread CPU per frame, and the frame intervals), and the
// web process's resident memory afterwards. Driven by
// bench/compare_page_webkit.sh.
//
//   host_page LIBRARY [ROUNDS]

#include "app/KovaApp.h"
#include "app/Resources.h"
#include "app/WebView.h"
#include "base/Json.h"
#include "platform/glib/GRef.h"
#include "platform/gtk/MediaRelay.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kova;

bool spinUntil(const std::function<bool()>& done, double seconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (!done()) {
        if (g_get_monotonic_time() > end)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

struct Evaluation {
    bool done = false;
    std::optional<JsonValue> result;
};

// Runs `body` as an async function in the page; its result as JSON.
std::optional<JsonValue> callInPage(WebKitWebView* view, const std::string& body,
                                    double seconds = 120) {
    auto evaluation = std::make_shared<Evaluation>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Evaluation>> holder(
                static_cast<std::shared_ptr<Evaluation>*>(data));
            (*holder)->done = true;
            auto value = glib::adoptRef(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr));
            if (!value)
                return;
            glib::GUnique<char> json(jsc_value_to_json(value.get(), 0));
            if (json)
                (*holder)->result = parseJson(std::string("[") + json.get() + "]");
        },
        new std::shared_ptr<Evaluation>(evaluation));
    if (!spinUntil([&] { return evaluation->done; }, seconds) || !evaluation->result)
        return std::nullopt;
    return evaluation->result->as_array().at(0);
}

// The web process below this one (through the sandbox's processes).
int webProcess(int pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    int child = 0;
    std::vector<int> found;
    while (children >> child)
        found.push_back(child);
    for (int candidate : found) {
        std::ifstream comm("/proc/" + std::to_string(candidate) + "/comm");
        std::string name;
        comm >> name;
        if (name.rfind("WebKitWebProces", 0) == 0)
            return candidate;
        if (int deeper = webProcess(candidate))
            return deeper;
    }
    return 0;
}

// CPU time of a process's main thread, in milliseconds.
double mainThreadMs(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/schedstat");
    long long ns = 0;
    stat >> ns;
    return static_cast<double>(ns) / 1e6;
}

long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(4096, '\n');
    }
    return 0;
}

struct Stats {
    double median = 0, p95 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

// Resolves once the page has painted what the scripts before it asked for.
constexpr char afterPaint[] = "return await new Promise((resolve) => requestAnimationFrame(() => "
                              "requestAnimationFrame(() => resolve(performance.now()))));";

// Scrolls the list by a screenful each frame; the intervals between frames.
constexpr char scrollFrames[] = R"JS(
const scroller = document.getElementById('scroller');
const step = scroller.clientHeight;
const intervals = [];
let last = 0, n = 0, down = true;
return await new Promise((resolve) => {
  const frame = (t) => {
    if (last) intervals.push(t - last);
    last = t;
    if (n++ >= 240) { resolve(intervals); return; }
    const max = scroller.scrollHeight - scroller.clientHeight;
    if (down && scroller.scrollTop + step > max) down = false;
    if (!down && scroller.scrollTop - step < 0) down = true;
    scroller.scrollTop += down ? step : -step;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
)JS";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    gtk::MediaRelay::prepareEnvironment(mediaModules().pluginFolder);

    KovaApp app({library, std::string(KOVA_SOURCE_DIR) + "/ui", "fakesink", std::nullopt});
    if (!app.start())
        return 1;
    if (!spinUntil([&] { return app.webView() != nullptr; }, 60))
        return 1;
    WebKitWebView* view = app.webView()->view();
    // The page is up once its first scan has been listed.
    if (!spinUntil(
            [&] {
                const auto rows = callInPage(
                    view, "return document.querySelectorAll('#list .row-item').length;", 5);
                return rows && rows->is_number() && rows->to_number<double>() > 0;
            },
            300)) {
        std::fprintf(stderr, "host_page: the page never listed the library\n");
        return 1;
    }
    const int web = webProcess(getpid());
    callInPage(view, "document.getElementById('tab-audio').click(); return true;");
    callInPage(view, afterPaint);
    // The page as it is after its own first scan, before the rounds below
    // leave their garbage for the collector.
    const long listedKiB = residentKiB(web);

    std::vector<double> cpu, wall, native;
    for (int round = 0; round < rounds; ++round) {
        const double before = mainThreadMs(web);
        const auto start = std::chrono::steady_clock::now();
        app.webView()->bridge()->sendScan();
        const auto sent = std::chrono::steady_clock::now();
        // The event's script leaves on a later turn of the loop; the probe
        // after it must not overtake it.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        callInPage(view, afterPaint);
        const auto painted = std::chrono::steady_clock::now();
        cpu.push_back(mainThreadMs(web) - before);
        wall.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
        native.push_back(std::chrono::duration<double, std::milli>(sent - start).count());
    }
    const auto shown = callInPage(
        view, "return document.querySelectorAll('#list .row-item:not([hidden])').length;");
    const double scrollStart = mainThreadMs(web);
    const auto frames = callInPage(view, scrollFrames);
    const double scrollCpu = mainThreadMs(web) - scrollStart;
    std::vector<double> intervals;
    if (frames && frames->is_array()) {
        for (const auto& item : frames->as_array())
            intervals.push_back(item.to_number<double>());
    }
    const double perFrame =
        intervals.empty() ? 0 : scrollCpu / static_cast<double>(intervals.size());
    const Stats c = stats(cpu), w = stats(wall), n = stats(native), f = stats(intervals);
    // A frame that took longer than two display refreshes was dropped.
    const auto dropped =
        std::count_if(intervals.begin(), intervals.end(), [](double x) { return x > 33.4; });
    std::printf("scan event to \"All audio\" painted, %d rounds (medians): web main thread %.0f ms "
                "CPU, %.0f ms wall, of which the native scan %.0f ms\n",
                rounds, c.median, w.median, n.median);
    std::printf("rows in the document: %s\n", shown ? jsonText(*shown).c_str() : "?");
    std::printf("scroll, %zu frames of a screenful each: web main thread %.1f ms CPU per frame; "
                "frame interval median %.1f ms, p95 %.1f ms, max %.1f ms; dropped: %ld\n",
                intervals.size(), perFrame, f.median, f.p95, f.max, static_cast<long>(dropped));
    std::printf("web process resident memory: %.1f MiB with the library listed, %.1f MiB after "
                "the rounds\n",
                listedKiB / 1024.0, residentKiB(web) / 1024.0);
    std::printf("{\"cpu\":%.1f,\"wall\":%.1f,\"native\":%.1f,\"frameCpu\":%.2f,"
                "\"intervalP95\":%.1f,\"dropped\":%ld,\"listedKiB\":%ld,\"webKiB\":%ld}\n",
                c.median, w.median, n.median, perFrame, f.p95, static_cast<long>(dropped),
                listedKiB, residentKiB(web));
    return 0;
}
