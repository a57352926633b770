// The page channel's steady costs: one state push (the state object, its two
// JSON texts and the script, through the bridge to the web view), and
// jsonText of a listing-shaped value of about 10 MB.

#include "bridge/Bridge.h"
#include "player/PlayerEngine.h"
#include "server/PathCodec.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Fakes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kova;

// Stand-ins that cost nothing, so that only the bridge's work is measured:
// a player with an item part-way through.
class StillPlayer final : public test::QuietAudioPlayer {
  public:
    double rate() const override { return 1.0; }
    bool hasCurrentItem() const override { return true; }
    double currentTime() const override { return 123.456; }
    double duration() const override { return 245.3; }
};

class Page final : public platform::WebHost {
  public:
    bool hasPage() const override { return true; }
    void evaluate(const std::string& script) override { bytes += script.size(); }
    void setStartScript(const std::string&) override {}
    std::size_t bytes = 0;
};

void BM_StatePush(benchmark::State& state) {
    test::BridgeRig rig("/home/u/Kova", std::make_unique<StillPlayer>());
    rig.engine->setQueue({JsonObject{{"path", "/home/u/Kova/a.mp3"}}});
    rig.engine->playIndex(0);
    // A page that keeps nothing, so that memory does not grow with the runs.
    auto page = std::make_shared<Page>();
    rig.bridge->setWeb(page);
    for (auto _ : state) {
        rig.bridge->pushState();
        rig.queue.runAll();
    }
    benchmark::DoNotOptimize(page->bytes);
}
BENCHMARK(BM_StatePush)->Unit(benchmark::kMicrosecond);

// A folder listing as the library writes it: the folder, its parent, its
// subfolders and the twelve-key entries of its files, with some non-ASCII
// names and the slashes that every path and URL carries.
JsonValue listing(std::size_t targetBytes) {
    const std::string folder = "/home/user/Documents/Kova/Música/Artist Name";
    JsonArray dirs;
    for (int i = 0; i < 20; ++i)
        dirs.push_back(JsonObject{{"name", "Album " + std::to_string(i)},
                                  {"path", folder + "/Album " + std::to_string(i)}});
    JsonArray files;
    std::size_t bytes = 0;
    for (int i = 0; bytes < targetBytes; ++i) {
        const std::string name =
            "Track " + std::to_string(i) + (i % 7 ? " – Song.mp3" : " Café.m4a");
        const std::string path = folder + "/" + name;
        JsonObject entry{
            {"id", std::string("i").append(std::to_string(std::int64_t{1'000'003} * i))},
            {"title", name.substr(0, name.rfind('.'))},
            {"path", path},
            {"folder", "Artist Name"},
            {"kind", "audio"},
            {"ext", name.substr(name.rfind('.') + 1)},
            {"size", 4'000'000 + i},
            {"date", 1.7e12 + i * 1234.5},
            {"dur", 0},
            {"artist", ""},
            {"album", ""},
            {"url", mediaURLForPath(path)},
        };
        bytes += jsonText(entry).size() + 1;
        files.push_back(std::move(entry));
    }
    return JsonObject{{"path", folder},
                      {"parent", "/home/user/Documents/Kova/Música"},
                      {"dirs", std::move(dirs)},
                      {"files", std::move(files)}};
}

void BM_JsonTextListing(benchmark::State& state) {
    const JsonValue value = listing(10'000'000);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = jsonText(value);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_JsonTextListing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
