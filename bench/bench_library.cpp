// The library walk in process (Google Benchmark, on a tree it generates), and
// as whole commands for bench/compare_library.sh:
//   bench_library scan DIR       mediaFiles of DIR
//   bench_library snapshot DIR   the bootstrap script with the snapshot of DIR
//   bench_library rescan DIR     what a rescan builds: scan, browse map, diagnostics
// With KOVA_BENCH_PRINT set, the commands print what they made (sizes, counts).
// The commands end the process as soon as the result is made: freeing it is
// the caller's cost, not the walk's, and find leaves its own state to the
// exit as well. The in-process benchmarks include the freeing.

#include "bridge/BootstrapScript.h"
#include "bridge/MediaLibrary.h"
#include "bridge/ScanEvent.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string makeTree(int files, int folders) {
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/kova-bench-XXXXXX";
    if (!::mkdtemp(root.data()))
        std::abort();
    for (int f = 0; f < folders; ++f)
        std::filesystem::create_directories(root + "/Artist " + std::to_string(f % 20) + "/Album " +
                                            std::to_string(f));
    for (int i = 0; i < files; ++i) {
        const int f = i % folders;
        std::ofstream(root + "/Artist " + std::to_string(f % 20) + "/Album " + std::to_string(f) +
                      "/Track " + std::to_string(i) + (i % 11 ? " Song.mp3" : " Cafe\u0301.m4a"));
    }
    return root;
}

const std::string& tree() {
    static const std::string root = makeTree(10'000, 200);
    return root;
}

void BM_MediaFiles(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::mediaFiles(tree()));
}
BENCHMARK(BM_MediaFiles)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::startScript(std::nullopt, tree()));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// The rescan's walk as the program makes it: listings below the library
// folder compact.
void BM_Rescan(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kova::readLibrary(tree(), true, {}, kova::SubfolderListings::Compact));
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond);

// The scan event's text of the entries a rescan made.
void BM_ScanEventText(benchmark::State& state) {
    const auto entries = kova::mediaFiles(tree());
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::scanEventText(entries));
}
BENCHMARK(BM_ScanEventText)->Unit(benchmark::kMillisecond);

void BM_SortKey(benchmark::State& state) {
    const std::string text = state.range(0) ? "Track 07 - Cafe\u0301 de Flore" : "Track 07 - Song";
    for (auto _ : state)
        benchmark::DoNotOptimize(kova::sortKey(text));
}
BENCHMARK(BM_SortKey)->Arg(0)->Arg(1);

} // namespace

// Ends the process without freeing what the command made.
[[noreturn]] void finish() {
    std::fflush(stdout);
    std::_Exit(0);
}

int main(int argc, char** argv) {
    if (argc == 3) {
        const std::string_view command = argv[1];
        const std::string folder = argv[2];
        const bool print = std::getenv("KOVA_BENCH_PRINT") != nullptr;
        if (command == "scan") {
            const auto files = kova::mediaFiles(folder);
            if (print)
                std::printf("%zu media files\n", files.size());
            finish();
        }
        if (command == "snapshot") {
            const std::string script = kova::startScript(std::nullopt, folder);
            if (print)
                std::printf("%zu bytes of script\n", script.size());
            finish();
        }
        if (command == "rescan") {
            const auto reading =
                kova::readLibrary(folder, true, {}, kova::SubfolderListings::Compact);
            if (print)
                std::printf("%zu media files, %zu listings\n", reading.files.size(),
                            reading.browse.size() + reading.compact.size());
            finish();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(tree(), ec);
    return 0;
}
