#pragma once

#include "base/Json.h"
#include "base/LibraryRoot.h"
#include "platform/api/FileCopier.h"
#include "platform/api/MainQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The name a copy of the file at `source` starts from: its last component,
// with bytes that are not UTF-8 replaced by U+FFFD (a copy under raw bytes
// could be neither listed nor played), or "ملف" when it has none.
std::string importName(std::string_view source);

// The candidate names of a copy of `name`: the name itself for 0, then
// "base n.ext" ("base n" when the name has no extension), where base and ext
// are always those of `name` itself. The base is shortened, on a character
// boundary, as far as the candidate must to fit the file system's 255 bytes.
std::string candidateName(std::string_view name, unsigned number);

// Copies the regular file at `source` into `folder` under the first candidate
// name of `name` that nothing in the folder uses yet, at once on the calling
// thread. Nothing is ever overwritten, and the copy has its name only once it
// is complete. The path of the copy, or nothing when the source is not a
// readable regular file or the copy failed.
std::optional<std::string> copyIntoFolder(const std::string& source, const std::string& folder,
                                          std::string_view name);

// A copier that copies at once on the calling thread and reports on later
// turns of the main loop: for tools and tests that want no thread. The
// application copies on a thread of its own.
class InlineFileCopier final : public platform::FileCopier {
  public:
    explicit InlineFileCopier(platform::MainQueue& queue) : queue_(queue) {}
    std::uint64_t copy(Request request) override;
    void cancel(std::uint64_t) override {}

  private:
    platform::MainQueue& queue_;
    std::uint64_t nextId_ = 1;
};

// Imports: files from outside copied into the library folder, each with a
// number the page knows it by. Every import reports to the page as it goes
// ({"type": "import", "id", "name", "done", "total", "state"}) and can be
// cancelled; a group of imports (one pick, one opened file) ends together.
class Importer : public std::enable_shared_from_this<Importer> {
  public:
    using Send = std::function<void(const JsonValue& event)>;
    // The copy made of each source of a group, in order; nothing for those
    // that failed or were cancelled.
    using Finished = std::function<void(const std::vector<std::optional<std::string>>& copies)>;

    // `copier` outlives the importer. `send` delivers an event to the page.
    static std::shared_ptr<Importer> create(platform::FileCopier& copier,
                                            std::shared_ptr<CurrentLibrary> library, Send send);

    // Copies the sources into the library folder in use now; `finished` runs
    // on the main loop once all of them have ended.
    void importGroup(const std::vector<std::string>& sources, Finished finished);
    // Cancels the import with this number; false when none such is running.
    bool cancel(std::int64_t id);
    // True while some import has not ended.
    bool busy() const { return !running_.empty(); }

  private:
    Importer(platform::FileCopier& copier, std::shared_ptr<CurrentLibrary> library, Send send)
        : copier_(copier), library_(std::move(library)), send_(std::move(send)) {}

    struct Group {
        std::vector<std::optional<std::string>> copies;
        std::size_t open = 0;
        Finished finished;
    };
    void report(std::int64_t id, const std::string& name, platform::FileCopier::Progress progress,
                std::string_view state);
    void ended(const std::shared_ptr<Group>& group, std::size_t index, std::int64_t id,
               const std::string& name, const std::string& folder, const CopyOutcome& outcome,
               platform::FileCopier::Progress progress);

    platform::FileCopier& copier_;
    std::shared_ptr<CurrentLibrary> library_;
    Send send_;
    std::int64_t nextId_ = 1;
    // Running imports: the page's number to the copier's.
    std::map<std::int64_t, std::uint64_t> running_;
};

} // namespace kova
