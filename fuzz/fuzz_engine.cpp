// Random command sequences and random queue texts against the real engine on
// the real GStreamer player (a fake sink that does not wait for the clock, so
// that short items end and follow each other often): loadQueue of small real
// files and broken ones, play, pause, stop, seek, speeds, next, previous,
// repeat, shuffle, volume, the desktop's relative seek, and turns of the main
// loop in between. Nothing may crash, the main loop must never stall, and the
// state must always make sense.

#include "platform/glib/MainLoop.h"
#include "platform/gst/GstAudioPlayer.h"
#include "player/PlayerEngine.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

// Traps instead of using assert, so the checks also hold in builds with NDEBUG; the message goes
// out first because the trap ends the process.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_engine: %s\n", what);
        __builtin_trap();
    }
}

// Small files of every kind a library holds, made once.
struct Library {
    Library() {
        const std::string& f = folder.path();
        const auto make = [&](const std::string& name, const std::string& input,
                              const std::string& codec) {
            const std::string path = f + "/" + name;
            const std::string command =
                "ffmpeg -nostdin -loglevel quiet -y " + input + " " + codec + " '" + path + "'";
            // A file whose encoding command fails is left out, so the indexes of paths depend on
            // the encoders ffmpeg has. The entries added below need no ffmpeg, so paths is never
            // empty and can serve as a modulus.
            if (std::system(command.c_str()) == 0)
                paths.push_back(path);
        };
        const std::string tone = "-f lavfi -i sine=frequency=440:duration=0.6:sample_rate=";
        make("a.mp3", tone + "22050", "-ac 1 -c:a libmp3lame");
        make("b.ogg", tone + "44100", "-ac 2 -c:a libvorbis");
        make("c.wav", tone + "48000", "-ac 2");
        make("d.opus", tone + "48000", "-c:a libopus");
        make("e.m4a", tone + "44100", "-c:a aac");
        make("f.aac", tone + "44100", "-c:a aac -f adts");
        make("g.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.6", "-c:v mpeg4");
        paths.push_back(folder.write("empty.mp3"));
        std::string noise(4096, '\0');
        // The fixed seed gives the same noise in every process, so an input that fails can be
        // replayed.
        std::mt19937 random(3);
        for (auto& byte : noise)
            byte = static_cast<char>(random());
        paths.push_back(folder.write("noise.mp3", noise));
        paths.push_back(folder.mkdir("folder.mp3"));
        // A named pipe without a writer: a plain blocking open for reading would wait forever,
        // which the time limit on commands would expose.
        paths.push_back(f + "/pipe.mp3");
        ::mkfifo(paths.back().c_str(), 0600);
        paths.push_back(f + "/missing.ogg");
        paths.push_back("relative.mp3");
    }
    test::TempDir folder;
    std::vector<std::string> paths;
};

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    // Past the end it yields 0, so a command cut short still gets its arguments.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::string_view text(std::size_t length) {
        // Cuts the length to what is left: 200 asked with 10 bytes left gives 10. The inner min
        // keeps the subtraction from wrapping below zero. The view points into the fuzzer's data
        // and is valid only during the current run.
        length = std::min(length, size_ - std::min(at_, size_));
        std::string_view part(reinterpret_cast<const char*>(data_) + at_, length);
        at_ += length;
        return part;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Turns the main loop for `seconds`, and fails when one turn took a second.
void turn(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto last = Clock::now();
    while (Clock::now() < end) {
        // FALSE makes the iteration return at once when nothing is ready; the short sleep below
        // then keeps the loop from spinning. From the second turn on, the measured time includes
        // that sleep.
        g_main_context_iteration(nullptr, FALSE);
        const auto now = Clock::now();
        check(now - last < std::chrono::seconds(1), "the main loop stalled");
        last = now;
        g_usleep(500);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static objects are made at the first input and shared by later ones, which spares
    // running ffmpeg each time. The engine and controls are new for each input, and controls is
    // declared first so that it outlives the engine that points to it.
    static const Library library;
    static glib::GLibTimers timers;
    static glib::SystemClock clock;
    test::FakeMediaControls controls;
    auto engine = PlayerEngine::create({
        .player = std::make_unique<gst::GstAudioPlayer>("fakesink sync=false"),
        .timers = timers,
        .clock = clock,
        .controls = &controls,
        // As in the application: only files below the library folder open.
        .opener = libraryItemOpener(LibraryRoot::open(library.folder.path())),
    });
    // The longest queue loaded during this input, not the current one; the index check below uses
    // it as its bound.
    std::size_t largestQueue = 0;
    Input input(data, size);
    // At most 48 commands, which bounds the time one input can take.
    for (int step = 0; step < 48 && !input.empty(); ++step) {
        const auto started = Clock::now();
        // Remainders 0 to 13 have their own case and 14 falls to default, so a byte of 29 turns
        // the main loop.
        switch (input.byte() % 15) {
        case 0: { // a queue of library files, good and bad
            std::vector<JsonValue> items;
            // Zero to five items, so the queue may be empty, and one path may come up several
            // times.
            for (int n = input.byte() % 6; n > 0; --n) {
                const auto& path = library.paths[input.byte() % library.paths.size()];
                items.push_back(JsonObject{{"path", path}, {"title", path}});
            }
            largestQueue = std::max(largestQueue, items.size());
            engine->setQueue(std::move(items));
            // The signed cast lets the index run from -128 to 127, so negative ones and ones past
            // the end are tried too: 0xFF asks for -1.
            engine->playIndex(static_cast<std::int8_t>(input.byte()));
            break;
        }
        case 1: { // a queue text, as the page sends it
            const auto parsed = parseJson(input.text(input.byte()));
            if (parsed && parsed->is_array()) {
                std::vector<JsonValue> items;
                for (const auto& item : parsed->get_array()) {
                    // Drops items that are not objects; the objects go in with whatever members
                    // the text gave them.
                    if (item.is_object())
                        items.push_back(item);
                }
                largestQueue = std::max(largestQueue, items.size());
                engine->setQueue(std::move(items));
                engine->playIndex(static_cast<std::int8_t>(input.byte()));
            }
            break;
        }
        case 2:
            engine->play();
            break;
        case 3:
            engine->pause();
            break;
        case 4:
            engine->stop();
            break;
        case 5:
            // From -2000 to 63535, which covers targets before the start and far beyond the 0.6
            // second files.
            engine->seek(static_cast<std::int64_t>(input.word()) - 2000);
            break;
        case 6:
            // From 0 to 6.375, beyond both ends of the range checked below.
            engine->setSpeed(static_cast<float>(input.byte()) / 40.0f);
            break;
        case 7:
            engine->next();
            break;
        case 8:
            engine->previous();
            break;
        case 9:
            engine->setRepeat(static_cast<platform::Repeat>(input.byte() % 3));
            break;
        case 10:
            engine->setShuffle(input.byte() % 2);
            break;
        case 11:
            // Up to 1.275, so that values above full volume are tried.
            engine->setVolume(static_cast<double>(input.byte()) / 200.0);
            break;
        case 12:
            // Goes through the handlers of the fake controls instead of calling the engine
            // directly, with offsets from -12.8 to 12.7.
            controls.handlers.seekBy(static_cast<double>(static_cast<std::int8_t>(input.byte())) /
                                     10.0);
            break;
        case 13:
            controls.handlers.stop();
            break;
        default:
            turn(static_cast<double>(input.byte() % 64) / 1000.0);
            break;
        }
        // For the default case this time includes its own turn of up to 63 ms, well within the
        // limit.
        check(Clock::now() - started < std::chrono::seconds(1), "a command blocked");
        // Gives the main loop a moment to deliver what the command set off, before the state is
        // judged.
        turn(0.002);
        const auto state = engine->state();
        const auto pos = state.at("pos").as_int64();
        const auto dur = state.at("dur").as_int64();
        const auto index = state.at("index").as_int64();
        check(pos >= 0, "a negative position");
        // Prints the numbers before the check below traps, as its message carries none.
        if (!(dur == 0 || pos <= dur + 250))
            std::fprintf(stderr, "pos %lld dur %lld index %lld\n", static_cast<long long>(pos),
                         static_cast<long long>(dur),
                         static_cast<long long>(state.at("index").as_int64()));
        // A duration of 0 sets no bound. Otherwise 250 of slack is allowed: with dur 600, pos 850
        // passes and 851 fails.
        check(dur == 0 || pos <= dur + 250, "a position beyond the item");
        // The bound is at least 1, so index 0 passes even when no items were ever loaded. After a
        // queue of five and then one of two, index 4 still passes.
        check(index >= -1 &&
                  index < static_cast<std::int64_t>(std::max<std::size_t>(largestQueue, 1)),
              "an index beyond every queue");
        check(engine->speed() >= 0.25f && engine->speed() <= 4.0f, "a speed out of range");
        check(engine->volume() >= 0 && engine->volume() <= 1, "a volume out of range");
    }
    return 0;
}
