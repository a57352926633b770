#pragma once

// Fakes of the platform interfaces for unit tests. Time only moves when a test
// moves it, and queued tasks only run when a test runs them.

#include "platform/api/AudioPlayer.h"
#include "platform/api/Desktop.h"
#include "platform/api/FolderWatcher.h"
#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"
#include "platform/api/MediaControls.h"
#include "platform/api/MetadataReader.h"
#include "platform/api/MetadataStore.h"
#include "platform/api/Preferences.h"
#include "platform/api/SchemeTask.h"
#include "platform/api/Timers.h"
#include "platform/api/WallClock.h"
#include "platform/api/WebHost.h"
#include "player/ItemOpener.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace kova::test {

class FakeMainQueue final : public platform::MainQueue {
  public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Runs queued tasks, including those they queue, until none is left.
    void runAll() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    std::deque<std::function<void()>> tasks;
};

class FakeClock final : public platform::WallClock {
  public:
    double now() const override { return seconds; }
    double seconds = 1'000'000.0;
};

// Timers driven by advance(); each keeps its interval so tests can check it.
class FakeTimers final : public platform::Timers {
  public:
    struct Entry {
        double due = 0;
        double interval = 0;
        bool repeat = false;
        bool cancelled = false;
        std::function<void()> fire;
    };

    std::unique_ptr<platform::Timer> oneShot(double seconds, std::function<void()> fire) override;
    std::unique_ptr<platform::Timer> repeating(double seconds, std::function<void()> tick) override;

    // Moves time forward, firing due timers in order of their due time.
    void advance(double seconds);
    // Timers neither fired (one-shot) nor cancelled.
    std::vector<std::shared_ptr<Entry>> pending() const;

    double now = 0;
    std::vector<std::shared_ptr<Entry>> entries;
};

class FakePreferences final : public platform::Preferences {
  public:
    std::optional<std::string> get(std::string_view key) const override {
        auto it = values.find(std::string(key));
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, std::string_view value) override {
        values[std::string(key)] = std::string(value);
    }
    std::map<std::string, std::string> values;
};

class FakeWebHost final : public platform::WebHost {
  public:
    bool hasPage() const override { return pageLoading; }
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void setStartScript(const std::string& script) override { startScripts.push_back(script); }
    bool pageLoading = true;
    std::vector<std::string> scripts;
    std::vector<std::string> startScripts;
};

// Desktop services that record what was asked of them.
class FakeDesktop final : public platform::Desktop {
  public:
    bool presentVideo(FileDescriptor video, const std::string& path,
                      std::function<void(bool shown)> shown) override {
        presentedFiles.push_back(std::make_shared<FileDescriptor>(std::move(video)));
        presented.push_back(path);
        videoShown = std::move(shown);
        return hasWindow;
    }
    void haptic() override { ++haptics; }
    void openSettings() override { ++settingsOpened; }
    bool pickFiles(std::function<void(std::vector<std::string>)> picked) override {
        ++pickers;
        if (!hasWindow)
            return false;
        pick = std::move(picked);
        return true;
    }
    bool canVibrate() const override { return vibrates; }
    bool canOpenSettings() const override { return hasSettings; }
    void quit() override { ++quits; }

    bool chooseFolder(std::function<void(std::string)> chosen) override {
        ++folderChoosers;
        if (!hasWindow)
            return false;
        choose = std::move(chosen);
        return true;
    }

    bool hasWindow = true;
    bool vibrates = false;
    bool hasSettings = false;
    int quits = 0;
    std::vector<std::string> presented;
    // The answer of the last video presented, for the test to give.
    std::function<void(bool shown)> videoShown;
    // The descriptors given with them, open as the player got them.
    std::vector<std::shared_ptr<FileDescriptor>> presentedFiles;
    int haptics = 0;
    int settingsOpened = 0;
    int pickers = 0;
    std::function<void(std::vector<std::string>)> pick;
    int folderChoosers = 0;
    std::function<void(std::string)> choose;
};

// Folder watches over a model of folders: a watch follows its folder through
// a rename, as the kernel's do. At most `limit` watches are held at a time.
class FakeFolderWatcher final : public platform::FolderWatcher {
  public:
    void setListener(Listener l) override { listener = std::move(l); }
    WatchResult watch(const std::string& folder) override {
        ++watchCalls;
        if (unwatchable.contains(folder))
            return WatchFailure::Other;
        if (const auto it = active.find(folder); it != active.end())
            return it->second;
        if (active.size() >= limit)
            return WatchFailure::Limit;
        const WatchId id = nextId++;
        active[folder] = id;
        return id;
    }
    void unwatch(WatchId watch) override {
        ++unwatchCalls;
        for (auto it = active.begin(); it != active.end(); ++it) {
            if (it->second == watch) {
                active.erase(it);
                return;
            }
        }
    }

    // The folder at `from` is at `to` now, with its watch if it has one.
    void rename(const std::string& from, const std::string& to) {
        if (const auto it = active.find(from); it != active.end()) {
            const WatchId id = it->second;
            active.erase(it);
            active[to] = id;
        }
    }
    std::optional<WatchId> idOf(const std::string& folder) const {
        const auto it = active.find(folder);
        return it == active.end() ? std::nullopt : std::optional(it->second);
    }
    void emit(const std::vector<Change>& changes) {
        if (listener)
            listener(changes);
    }

    Listener listener;
    std::map<std::string, WatchId> active;
    std::set<std::string> unwatchable;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    WatchId nextId = 1;
    int watchCalls = 0;
    int unwatchCalls = 0;
};

// An audio player with no item that does nothing; tests override what they watch.
class QuietAudioPlayer : public platform::AudioPlayer {
  public:
    void setEvents(Events) override {}
    void play() override {}
    void pause() override {}
    void setRate(double) override {}
    double rate() const override { return 0; }
    void replaceCurrentItem(std::optional<platform::MediaFile>) override {}
    void setNextItem(std::optional<platform::MediaFile>) override {}
    bool hasCurrentItem() const override { return false; }
    double currentTime() const override { return 0; }
    double duration() const override { return 0; }
    void seek(double) override {}
    void setVolume(double) override {}
};

// An audio player that records calls and reports what a test sets. A new item
// is ready at once; the next item is kept apart from the calls.
class FakeAudioPlayer final : public platform::AudioPlayer {
  public:
    void setEvents(Events e) override { events = std::move(e); }
    void play() override {
        calls.push_back("play");
        playerRate = 1;
    }
    void pause() override {
        calls.push_back("pause");
        playerRate = 0;
    }
    void setRate(double r) override {
        calls.push_back("rate " + std::to_string(r));
        playerRate = r;
    }
    double rate() const override { return playerRate; }
    void replaceCurrentItem(std::optional<platform::MediaFile> file) override {
        calls.push_back(file ? "item " + file->path : "item none");
        item = file ? std::optional(file->path) : std::nullopt;
        key = file ? file->key : -1;
        next.reset();
        if (file && opensAtOnce)
            events.ready();
    }
    void setNextItem(std::optional<platform::MediaFile> file) override {
        next = file ? std::optional(std::pair(file->path, file->key)) : std::nullopt;
    }
    bool hasCurrentItem() const override { return item.has_value(); }
    double currentTime() const override { return time; }
    double duration() const override {
        return item ? itemDuration : std::numeric_limits<double>::quiet_NaN();
    }
    void seek(double seconds) override {
        calls.push_back("seek " + std::to_string(seconds));
        time = seconds;
    }
    void setVolume(double v) override { volume = v; }

    // The end of the current item: the next one follows when there is one.
    void finishItem() {
        if (!next) {
            playerRate = 0;
            events.ended();
            return;
        }
        item = next->first;
        key = next->second;
        next.reset();
        time = 0;
        events.advanced(key);
    }

    Events events;
    std::vector<std::string> calls;
    double playerRate = 0;
    std::optional<std::string> item;
    std::int64_t key = -1;
    std::optional<std::pair<std::string, std::int64_t>> next;
    double time = 0;
    double itemDuration = std::numeric_limits<double>::quiet_NaN();
    double volume = 1;
    // Whether a new item is open at once (ready) or when the test calls events.ready().
    bool opensAtOnce = true;
};

// Opens every path that is not empty, as a file without a descriptor: for
// engines that play on the fake player. `failing` paths fail for that reason.
struct FakeOpener {
    std::map<std::string, platform::PlayFailure> failing;
    OpenedItem operator()(const std::string& path) const {
        if (const auto it = failing.find(path); it != failing.end())
            return {std::nullopt, it->second};
        if (path.empty())
            return {std::nullopt, platform::PlayFailure::Missing};
        return {platform::MediaFile{path, FileDescriptor(), 0}, platform::PlayFailure::Missing};
    }
};

// Media controls that keep the handlers and every published now-playing info.
class FakeMediaControls final : public platform::MediaControls {
  public:
    void setHandlers(platform::RemoteHandlers h) override {
        handlers = std::move(h);
        ++handlerRegistrations;
    }
    void setNowPlaying(const platform::NowPlayingInfo& info) override { published.push_back(info); }
    void setPlaybackState(const platform::PlaybackState& state) override {
        states.push_back(state);
    }
    void seeked(double seconds) override { seeks.push_back(seconds); }

    platform::RemoteHandlers handlers;
    int handlerRegistrations = 0;
    std::vector<platform::NowPlayingInfo> published;
    std::vector<platform::PlaybackState> states;
    std::vector<double> seeks;
};

// A request of the page for a kova URL that records every answer, refused or
// not; the first `refuse` calls of respond() fail as if the host could not
// create the response.
class FakeSchemeTask final : public platform::SchemeTask {
  public:
    struct Answer {
        int status = 0;
        std::string url;
        platform::HttpHeaders headers;
        std::string body;
        std::map<std::string, std::string> headerMap() const {
            return {headers.begin(), headers.end()};
        }
    };

    std::optional<std::string> url() const override { return requestUrl; }
    std::optional<std::string> header(std::string_view name) const override {
        const auto same = [](std::string_view a, std::string_view b) {
            if (a.size() != b.size())
                return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(a[i])) !=
                    std::tolower(static_cast<unsigned char>(b[i])))
                    return false;
            }
            return true;
        };
        for (const auto& [key, value] : requestHeaders) {
            if (same(key, name))
                return value;
        }
        return std::nullopt;
    }
    bool respond(int status, const std::string& responseUrl, platform::HttpHeaders headers,
                 std::string body) override {
        answers.push_back({status, responseUrl, std::move(headers), std::move(body)});
        if (refuse > 0) {
            --refuse;
            return false;
        }
        return true;
    }

    std::optional<std::string> requestUrl;
    platform::HttpHeaders requestHeaders;
    std::vector<Answer> answers;
    int refuse = 0;
};

// Keeps every grab() so that a test decides when and how it completes.
class FakeFrameGrabber final : public platform::FrameGrabber {
  public:
    struct Call {
        // The file the descriptor was opened on, as the system names it now.
        std::string path;
        std::shared_ptr<FileDescriptor> video;
        double seconds = 0;
        int maxSide = 0;
        int quality = 0;
        std::function<void(std::optional<std::string>)> done;
    };
    void grab(FileDescriptor video, double seconds, int maxSide, int quality,
              std::function<void(std::optional<std::string> jpeg)> done) override {
        std::string path(4096, '\0');
        const std::string link = "/proc/self/fd/" + std::to_string(video.get());
        const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
        path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        calls.push_back({path, std::make_shared<FileDescriptor>(std::move(video)), seconds, maxSide,
                         quality, std::move(done)});
    }
    std::vector<Call> calls;
};

// Keeps every request so that a test decides when and how it completes.
class FakeMetadataReader final : public platform::MetadataReader {
  public:
    struct FileCall {
        std::string folder;
        std::vector<std::string> paths;
        std::function<void(std::vector<platform::FileReading>)> done;
    };
    struct FolderCall {
        std::string folder;
        std::vector<platform::FolderArt> known;
        std::function<void(std::vector<platform::FolderArt>)> done;
    };
    struct CoverCall {
        std::string folder;
        std::vector<platform::CoverSource> sources;
        std::function<void(std::vector<std::string>)> done;
    };
    void read(std::string folder, std::vector<std::string> paths,
              std::function<void(std::vector<platform::FileReading>)> done) override {
        files.push_back({std::move(folder), std::move(paths), std::move(done)});
    }
    void readFolders(std::string folder, std::vector<platform::FolderArt> known,
                     std::function<void(std::vector<platform::FolderArt>)> done) override {
        folders.push_back({std::move(folder), std::move(known), std::move(done)});
    }
    void makeCovers(std::string folder, std::vector<platform::CoverSource> sources,
                    std::function<void(std::vector<std::string>)> done) override {
        covers.push_back({std::move(folder), std::move(sources), std::move(done)});
    }
    void cancelPending() override {
        ++cancels;
        files.clear();
        folders.clear();
        covers.clear();
    }
    // Every path asked for and not yet answered, in order.
    std::vector<std::string> pendingPaths() const {
        std::vector<std::string> paths;
        for (const auto& call : files)
            paths.insert(paths.end(), call.paths.begin(), call.paths.end());
        return paths;
    }

    std::deque<FileCall> files;
    std::deque<FolderCall> folders;
    std::deque<CoverCall> covers;
    int cancels = 0;
};

// Rows in memory. Loads wait until a test completes them (or answer at once
// when `answerLoads` is set); writes are made at once and kept in order.
class FakeMetadataStore final : public platform::MetadataStore {
  public:
    void load(std::string folder, platform::PrepareLoad prepare,
              std::function<void(platform::StoredIndex)> done) override {
        loads.push_back({std::move(folder), std::move(prepare), std::move(done)});
        if (answerLoads)
            completeLoad();
    }
    void write(platform::IndexChanges changes) override {
        for (const auto& path : changes.goneFiles)
            files.erase(path);
        for (const auto& file : changes.files)
            files[file.path] = file;
        for (const auto& path : changes.goneFolders)
            folders.erase(path);
        for (const auto& folder : changes.folders)
            folders[folder.folder] = folder;
        writes.push_back(std::move(changes));
    }
    void whenWritten(std::function<void()> done) override { done(); }

    // Answers the oldest load with the rows below its folder.
    void completeLoad() {
        auto [folder, prepare, done] = std::move(loads.front());
        loads.pop_front();
        platform::StoredIndex stored;
        const std::string prefix = folder + "/";
        for (const auto& [path, file] : files) {
            if (path.starts_with(prefix))
                stored.files.emplace(path, platform::FileRow{file.stamp, file.tags});
        }
        for (const auto& [path, art] : folders) {
            if (path == folder || path.starts_with(prefix))
                stored.folders.push_back(art);
        }
        if (prepare)
            prepare(stored);
        done(std::move(stored));
    }

    struct Load {
        std::string folder;
        platform::PrepareLoad prepare;
        std::function<void(platform::StoredIndex)> done;
    };
    std::deque<Load> loads;
    bool answerLoads = false;
    std::map<std::string, platform::StoredFile> files;
    std::map<std::string, platform::FolderArt> folders;
    std::vector<platform::IndexChanges> writes;
};

} // namespace kova::test
