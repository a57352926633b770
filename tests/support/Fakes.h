#pragma once

// Fakes of the platform interfaces for unit tests. Time only moves when a test
// moves it, and queued tasks only run when a test runs them.

#include "platform/api/AudioPlayer.h"
#include "platform/api/Desktop.h"
#include "platform/api/FolderWatcher.h"
#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"
#include "platform/api/MediaControls.h"
#include "platform/api/Preferences.h"
#include "platform/api/SchemeTask.h"
#include "platform/api/Timers.h"
#include "platform/api/WallClock.h"
#include "platform/api/WebHost.h"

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
    bool presentVideo(const std::string& path) override {
        presented.push_back(path);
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

    bool chooseFolder(std::function<void(std::string)> chosen) override {
        ++folderChoosers;
        if (!hasWindow)
            return false;
        choose = std::move(chosen);
        return true;
    }

    bool hasWindow = true;
    std::vector<std::string> presented;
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

// An audio player that records calls and reports what a test sets.
class FakeAudioPlayer final : public platform::AudioPlayer {
  public:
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
    void replaceCurrentItem(const std::optional<std::string>& path) override {
        calls.push_back(path ? "item " + *path : "item none");
        item = path;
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
    void setEndOfItemHandler(std::function<void()> handler) override {
        endOfItem = std::move(handler);
    }

    std::vector<std::string> calls;
    double playerRate = 0;
    std::optional<std::string> item;
    double time = 0;
    double itemDuration = std::numeric_limits<double>::quiet_NaN();
    std::function<void()> endOfItem;
};

// Media controls that keep the handlers and every published now-playing info.
class FakeMediaControls final : public platform::MediaControls {
  public:
    void setHandlers(platform::RemoteHandlers h) override {
        handlers = std::move(h);
        ++handlerRegistrations;
    }
    void setNowPlaying(const platform::NowPlayingInfo& info) override { published.push_back(info); }

    platform::RemoteHandlers handlers;
    int handlerRegistrations = 0;
    std::vector<platform::NowPlayingInfo> published;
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
        std::string path;
        double seconds = 0;
        int maxSide = 0;
        int quality = 0;
        std::function<void(std::optional<std::string>)> done;
    };
    void grab(const std::string& path, double seconds, int maxSide, int quality,
              std::function<void(std::optional<std::string> jpeg)> done) override {
        calls.push_back({path, seconds, maxSide, quality, std::move(done)});
    }
    std::vector<Call> calls;
};

} // namespace kova::test
