/*
 * Copies outside files into the library folder and tells the page how each copy goes. A group
 * hands one request per source to the copier, which calls back with progress and then with the
 * outcome; the last outcome of a group hands all its results to the caller. Names are worked out
 * separately from the copying: the copier asks for candidate 0, 1, 2 and so on. The copier must
 * deliver an outcome for every request, after its copy call has returned, or the group's
 * bookkeeping breaks.
 */
#include "bridge/FileImport.h"

#include "base/Paths.h"
#include "base/Utf8.h"
#include "base/WeakCallback.h"

#include <charconv>

namespace kova {
namespace {

// The longest name the file systems of a desktop take, in bytes.
constexpr std::size_t maxNameBytes = 255;

// The name an opened file takes when its location has none.
constexpr std::string_view unnamedFile = "ملف";

// The name must stay one entry of the folder: a slash would lead elsewhere, and a NUL would end
// the name early in system calls.
bool usableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string_view stateName(CopyState state) {
    switch (state) {
    case CopyState::Done:
        return "done";
    case CopyState::Cancelled:
        return "cancelled";
    case CopyState::Failed:
        break;
    }
    return "failed";
}

} // namespace

std::string importName(std::string_view source) {
    const std::string_view name = lastComponent(source);
    if (!usableName(name))
        return std::string(unnamedFile);
    // U+FFFD takes three bytes, so the repaired name can be longer than the source's;
    // candidateName cuts it to fit.
    return repairedUtf8(name);
}

// Splits the name at its last dot and builds the tail first, since only the base may shrink. For
// "song.mp3" and 2 the tail is " 2.mp3" and the result "song 2.mp3"; a 300-byte name ending in
// ".mp3" with number 0 keeps at most 251 bytes of its base.
std::string candidateName(std::string_view name, unsigned number) {
    if (number == 0 && name.size() <= maxNameBytes)
        return std::string(name);
    const auto dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    std::string numbered;
    if (number > 0) {
        char digits[16];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
        numbered.push_back(' ');
        numbered.append(digits, end);
    }
    // The name itself keeps its dot; a numbered one keeps a dot only before
    // an extension ("x." gives "x 1").
    std::string tail = numbered;
    if (number == 0 ? dot != std::string_view::npos : !ext.empty()) {
        tail.push_back('.');
        tail.append(ext);
    }
    // An extension too long to keep whole: the number goes after the cut name.
    if (tail.size() >= maxNameBytes)
        return std::string(utf8Prefix(name, maxNameBytes - numbered.size())) + numbered;
    // The tail is shorter than 255 bytes here, so the unsigned subtraction cannot wrap.
    return std::string(utf8Prefix(base, maxNameBytes - tail.size())) + tail;
}

std::optional<std::string> copyIntoFolder(const std::string& source, const std::string& folder,
                                          std::string_view name) {
    if (!usableName(name))
        return std::nullopt;
    const auto root = LibraryRoot::open(folder);
    const LibraryFile file = openSourceFile(source);
    if (!root || !file)
        return std::nullopt;
    const CopyOutcome outcome = copyIntoFolder(
        file.fd.get(), root->descriptor(),
        [name](unsigned number) { return candidateName(name, number); },
        [](std::int64_t) { return true; });
    if (outcome.state != CopyState::Done)
        return std::nullopt;
    return joinPath(root->folder(), outcome.name);
}

// The copy is over before this returns, but both callbacks are posted, so the caller has the
// returned number before it hears of the end. The first report holds its own copy of the progress
// from before copying; later counts appear only in the final one.
std::uint64_t InlineFileCopier::copy(Request request) {
    Progress progress;
    CopyOutcome outcome;
    const LibraryFile source = openSourceFile(request.source);
    if (source && request.folder) {
        progress.total = source.info.st_size;
        queue_.post([tell = request.progress, progress] { tell(progress); });
        outcome = copyIntoFolder(source.fd.get(), request.folder->descriptor(), request.candidate,
                                 [&](std::int64_t done) {
                                     progress.done = done;
                                     return true;
                                 });
    }
    queue_.post([done = std::move(request.done), outcome, progress] { done(outcome, progress); });
    return nextId_++;
}

std::shared_ptr<Importer> Importer::create(platform::FileCopier& copier,
                                           std::shared_ptr<CurrentLibrary> library, Send send) {
    // The constructor is private, out of reach of make_shared. Shared ownership is needed because
    // the callbacks hold the importer through weak_from_this.
    return std::shared_ptr<Importer>(new Importer(copier, std::move(library), std::move(send)));
}

void Importer::importGroup(const std::vector<std::string>& sources, Finished finished) {
    auto group = std::make_shared<Group>();
    group->copies.resize(sources.size());
    group->open = sources.size();
    group->finished = std::move(finished);
    // With no sources no copy would ever end, so the group finishes here, before the call returns.
    if (sources.empty()) {
        group->finished(group->copies);
        return;
    }
    // Where the copies go is settled now: a switch of the library folder while
    // they run does not split the group.
    const auto root = library_->root();
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const std::int64_t id = nextId_++;
        std::string name = importName(sources[index]);
        const std::string folder = root ? root->folder() : std::string();
        platform::FileCopier::Request request;
        request.source = sources[index];
        request.folder = root;
        // The lambda owns its copy of the name and touches no importer state, so a copier may call
        // it from another thread.
        request.candidate = [name](unsigned number) { return candidateName(name, number); };
        request.progress = whileAlive(weak_from_this(), [id, name](Importer& self, auto progress) {
            self.report(id, name, progress, "copying");
        });
        request.done = whileAlive(weak_from_this(),
                                  [group, index, id, name, folder](
                                      Importer& self, const CopyOutcome& outcome, auto progress) {
                                      self.ended(group, index, id, name, folder, outcome, progress);
                                  });
        // The entry is made after copy returns. If the outcome came during the call, its erase
        // would find nothing and the entry would then stay, leaving busy() true.
        running_[id] = copier_.copy(std::move(request));
    }
}

// Only passes the request on: the entry stays until the copier reports the end, so the page still
// gets a closing event.
bool Importer::cancel(std::int64_t id) {
    const auto it = running_.find(id);
    if (it == running_.end())
        return false;
    copier_.cancel(it->second);
    return true;
}

void Importer::report(std::int64_t id, const std::string& name,
                      platform::FileCopier::Progress progress, std::string_view state) {
    send_(JsonObject{{"type", "import"},
                     {"id", id},
                     {"name", name},
                     {"done", progress.done},
                     {"total", progress.total},
                     {"state", state}});
}

// Clears the running entry first, so a finished callback no longer finds this import counted as
// busy. Each result goes to its source's index, whatever order the copies end in: if the second of
// three fails, copies[1] stays empty and the others keep their places.
void Importer::ended(const std::shared_ptr<Group>& group, std::size_t index, std::int64_t id,
                     const std::string& name, const std::string& folder, const CopyOutcome& outcome,
                     platform::FileCopier::Progress progress) {
    running_.erase(id);
    if (outcome.state == CopyState::Done) {
        progress.done = progress.total;
        group->copies[index] = joinPath(folder, outcome.name);
    }
    // The event carries the name the import started with, even if the copy was saved under a
    // numbered one.
    report(id, name, progress, stateName(outcome.state));
    if (--group->open == 0)
        group->finished(group->copies);
}

} // namespace kova
