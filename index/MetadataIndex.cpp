#include "index/MetadataIndex.h"

#include "base/FileTime.h"
#include "base/Paths.h"
#include "index/LoadedRows.h"
#include "index/MetaEvents.h"
#include "server/CoverArt.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace kova {
namespace {

// Whether the file is as it was when it was read.
bool unchanged(const platform::FileStamp& stamp, const ScannedFile& file) {
    return stamp.size == file.size && millisecondsSinceEpoch(stamp.mtimeNs) == file.date;
}

} // namespace

namespace {

// A member of a library entry: where the scan writes it first, else wherever
// it is.
const JsonValue* memberOf(const JsonObject& entry, std::size_t place, std::string_view key) {
    if (place < entry.size()) {
        const auto& member = entry.begin()[place];
        if (member.key() == key)
            return &member.value();
    }
    return entry.if_contains(key);
}

} // namespace

std::vector<ScannedFile> scannedFiles(const JsonArray& entries) {
    std::vector<ScannedFile> files;
    files.reserve(entries.size());
    for (const JsonValue& value : entries) {
        const JsonObject* entry = value.if_object();
        if (!entry)
            continue;
        const JsonValue* id = memberOf(*entry, 0, "id");
        const JsonValue* path = memberOf(*entry, 2, "path");
        if (!id || !id->is_string() || !path || !path->is_string())
            continue;
        ScannedFile file;
        file.id = id->get_string();
        file.path = path->get_string();
        if (const JsonValue* size = memberOf(*entry, 6, "size"); size && size->is_int64())
            file.size = size->get_int64();
        if (const JsonValue* date = memberOf(*entry, 7, "date"); date && date->is_number())
            file.date = date->to_number<double>();
        files.push_back(std::move(file));
    }
    return files;
}

std::shared_ptr<MetadataIndex> MetadataIndex::create(Services services) {
    return std::shared_ptr<MetadataIndex>(new MetadataIndex(std::move(services)));
}

MetadataIndex::MetadataIndex(Services services) : services_(std::move(services)) {}

MetadataIndex::~MetadataIndex() {
    services_.reader.cancelPending();
    writeChanges({});
}

void MetadataIndex::writeChanges(platform::IndexChanges changes) {
    // What waits goes first, so that the store sees every change in order.
    if (!unwritten_.empty())
        services_.store.write(std::exchange(unwritten_, {}));
    if (!changes.empty())
        services_.store.write(std::move(changes));
}

void MetadataIndex::prepare(const std::string& libraryFolder) {
    if (folder_ != libraryFolder || loading_ == Loading::None)
        load(libraryFolder);
}

void MetadataIndex::libraryScanned(std::string libraryFolder, std::vector<ScannedFile> files,
                                   Sink sink) {
    sink_ = std::move(sink);
    waiting_ = Scan{std::move(libraryFolder), std::move(files)};
    if (folder_ != waiting_->folder || loading_ == Loading::None) {
        load(waiting_->folder);
        return;
    }
    // While the rows load, the latest scan waits for them.
    if (loading_ == Loading::Done)
        startRun();
}

void MetadataIndex::libraryUnchanged(const std::string& libraryFolder) {
    // Nothing to compare with before the first run of this folder.
    if (libraryFolder != folder_ || loading_ != Loading::Done || waiting_ || !sink_)
        return;
    std::vector<platform::FolderArt> known;
    known.reserve(folders_.size());
    for (const auto& [path, folder] : folders_)
        known.push_back(folder);
    readFolders(run_, std::move(known));
}

void MetadataIndex::readFolders(std::uint64_t run, std::vector<platform::FolderArt> known) {
    services_.reader.readFolders(
        folder_, std::move(known),
        [weak = weak_from_this(), run](std::vector<platform::FolderArt> changed) {
            if (auto self = weak.lock())
                self->foldersRead(run, std::move(changed));
        });
}

void MetadataIndex::load(const std::string& folder) {
    // A run of another folder ends here: its readings still reach the store.
    services_.reader.cancelPending();
    writeChanges({});
    ++run_;
    total_ = read_ = 0;
    reportTimer_.reset();
    items_.clear();
    coversChanged_.clear();
    known_.clear();
    knownSent_ = 0;
    toRead_.clear();
    nextRead_ = 0;
    readsInFlight_ = 0;
    ids_.clear();
    scan_ = {};
    records_.clear();
    loadedRows_.reset();
    folders_.clear();
    coversAsked_.clear();
    coverQueue_.clear();
    folder_ = folder;
    loading_ = Loading::Running;
    const std::uint64_t token = ++loadToken_;
    // Made on the store's thread, handed over with the rows.
    auto rows = std::make_shared<LoadedRows>();
    services_.store.load(
        folder, [folder, rows](platform::StoredIndex& stored) { rows->prepare(folder, stored); },
        [weak = weak_from_this(), token, rows](platform::StoredIndex stored) mutable {
            if (auto self = weak.lock())
                self->loaded(token, std::move(stored), std::move(rows));
        });
}

void MetadataIndex::loaded(std::uint64_t token, platform::StoredIndex stored,
                           std::shared_ptr<LoadedRows> rows) {
    if (token != loadToken_)
        return;
    // Made on the store's thread, taken over whole.
    records_ = std::move(stored.files);
    loadedRows_ = std::move(rows);
    for (auto& folder : stored.folders) {
        std::string key = folder.folder;
        folders_.insert_or_assign(std::move(key), std::move(folder));
    }
    loading_ = Loading::Done;
    if (waiting_)
        startRun();
}

void MetadataIndex::startRun() {
    scan_ = std::move(*waiting_);
    waiting_.reset();
    services_.reader.cancelPending();
    coversAsked_.clear();
    coverQueue_.clear();
    const std::uint64_t run = ++run_;
    reportTimer_.reset();
    reported_.reset();
    items_.clear();

    ids_.clear();
    known_.clear();
    knownSent_ = 0;
    toRead_.clear();
    nextRead_ = 0;
    readsInFlight_ = 0;
    // Files of one folder one after the other: an album's tracks share their
    // picture, and the disk its neighbourhood.
    std::unordered_map<std::string_view, std::vector<const std::string*>> toReadByFolder;
    std::unordered_set<std::string_view> folders;
    known_.reserve(scan_.files.size());
    std::size_t withRecord = 0;
    std::string_view lastFolder;
    const auto noteFolder = [&](std::string_view folder) {
        // The scan lists a folder's files together, mostly.
        if (folder != lastFolder) {
            folders.insert(folder);
            lastFolder = folder;
        }
    };
    const LoadedRows* loaded = loadedRows_ && loadedRows_->ready() ? loadedRows_.get() : nullptr;
    // The folders of known files, by their place among the loaded ones.
    std::vector<char> knownFolderSeen(loaded ? loaded->folderCount() : 0);
    // Views into scan_, which stays as it is for the run.
    // Each path is hashed a few files ahead of its look-up, and its place in
    // the table is fetched meanwhile.
    const std::size_t count = scan_.files.size();
    constexpr std::size_t ahead = 8;
    std::array<std::uint64_t, ahead> hashes{};
    const auto hashAhead = [&](std::size_t i) {
        if (loaded && i < count)
            hashes[i % ahead] = loaded->prefetch(scan_.files[i].path);
    };
    for (std::size_t i = 0; i < ahead; ++i)
        hashAhead(i);
    for (std::size_t i = 0; i < count; ++i) {
        const ScannedFile& file = scan_.files[i];
        const std::uint64_t hash = hashes[i % ahead];
        hashAhead(i + ahead);
        if (!textBelow(file.path, scan_.folder))
            continue;
        if (loaded) {
            if (const LoadedRows::Row* row = loaded->find(hash)) {
                ++withRecord;
                if (unchanged(row->stamp, file)) {
                    if (row->folder != LoadedRows::noFolder)
                        knownFolderSeen[row->folder] = 1;
                    else
                        noteFolder(textBeforeLastSlash(file.path));
                    known_.push_back({&file, row->row, row->itemAt, row->itemSize});
                    continue;
                }
            }
        } else if (const auto record = records_.find(file.path); record != records_.end()) {
            ++withRecord;
            if (unchanged(record->second.stamp, file)) {
                noteFolder(textBeforeLastSlash(file.path));
                known_.push_back({&file, &record->second});
                continue;
            }
        }
        const std::string_view folder = textBeforeLastSlash(file.path);
        noteFolder(folder);
        toReadByFolder[folder].push_back(&file.path);
    }
    for (std::size_t place = 0; place < knownFolderSeen.size(); ++place) {
        if (knownFolderSeen[place])
            folders.insert(loaded->folder(static_cast<std::uint32_t>(place)));
    }

    platform::IndexChanges changes;
    // Rows of files the scan no longer has go; when every row was met (a scan
    // lists each file once), none.
    if (withRecord != records_.size()) {
        const auto& ids = idsOfRun();
        for (auto it = records_.begin(); it != records_.end();) {
            if (ids.contains(it->first)) {
                ++it;
                continue;
            }
            changes.goneFiles.push_back(it->first);
            it = records_.erase(it);
        }
    }
    std::vector<platform::FolderArt> knownFolders;
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (folders.contains(it->first)) {
            ++it;
            continue;
        }
        changes.goneFolders.push_back(it->first);
        it = folders_.erase(it);
    }
    for (const std::string_view folder : folders) {
        const auto known = folders_.find(folder);
        knownFolders.push_back(known != folders_.end()
                                   ? known->second
                                   : platform::FolderArt{std::string(folder), {}, {}});
    }
    writeChanges(std::move(changes));

    // What is known goes first, a part per turn of the main loop.
    if (!known_.empty()) {
        services_.queue.post([weak = weak_from_this(), run] {
            if (auto self = weak.lock())
                self->sendKnown(run);
        });
    }

    readFolders(run, std::move(knownFolders));
    for (auto& [folder, paths] : toReadByFolder)
        toRead_.insert(toRead_.end(), paths.begin(), paths.end());
    total_ = toRead_.size();
    read_ = 0;
    feedReader(run);

    // Covers of earlier runs are believed made; the reader checks them after
    // the reading (a cover folder emptied meanwhile is filled again) and
    // after what is known has been sent. Those of files are asked for as the
    // files are sent.
    for (const std::string_view folder : folders) {
        const auto known = folders_.find(folder);
        if (known != folders_.end() && !known->second.art.empty() &&
            !covers_.contains(known->second.art))
            askForCover(known->second.art, known->first);
    }
    if (known_.empty())
        sendCoverRequests(run);
    // The table of the load serves its first run only: the rows change after.
    if (loaded)
        loadedRows_->dropTable();

    // A run with nothing to read ends once what is known has been sent.
    if (total_ > 0) {
        reported_.emplace(0, total_);
        send(indexingEvent(0, total_));
    } else if (known_.empty()) {
        report();
    }
}

void MetadataIndex::sendKnown(std::uint64_t run) {
    if (run != run_)
        return;
    // One text for every part: a new one each turn would cost the memory
    // system more than writing it does.
    std::string& event = knownEvent_;
    event.assign(metaEventStart);
    bool empty = true;
    const std::size_t end = std::min(known_.size(), knownSent_ + itemsPerEvent);
    for (; knownSent_ < end; ++knownSent_) {
        const KnownFile& file = known_[knownSent_];
        constexpr std::size_t ahead = 8;
        if (loadedRows_ && knownSent_ + ahead < end)
            loadedRows_->prefetch(known_[knownSent_ + ahead].itemAt);
        if (!file.row)
            continue;
        const std::string& path = file.file->path;
        std::string_view picture, members;
        const bool prepared =
            loadedRows_ && loadedRows_->item(file.itemAt, file.itemSize, picture, members);
        if (!prepared)
            picture = pictureOf(path, file.row->tags);
        std::string_view art = picture;
        if (!picture.empty()) {
            const auto cover = covers_.find(picture);
            if (cover == covers_.end())
                askForCover(picture, path);
            else if (cover->second == Cover::Missing)
                art = {};
        }
        if (!prepared) {
            memberText_.clear();
            appendMetaMembers(memberText_, file.row->tags);
            members = memberText_;
        }
        if (pageHas(file.file->id, members, art))
            continue;
        if (!empty)
            event += ',';
        empty = false;
        appendMetaItem(event, file.file->id, members, art);
        if (observer_)
            observer_(path);
    }
    if (!empty) {
        event += metaEventEnd;
        send(event);
    }
    if (knownSent_ < known_.size()) {
        services_.queue.post([weak = weak_from_this(), run] {
            if (auto self = weak.lock())
                self->sendKnown(run);
        });
        return;
    }
    // What was made ahead has been sent; later runs write their items.
    loadedRows_.reset();
    knownEvent_ = std::string();
    if (read_ >= total_)
        report();
    // The covers of what was sent are looked at once all of it is out.
    sendCoverRequests(run);
}

void MetadataIndex::foldersRead(std::uint64_t run, std::vector<platform::FolderArt> changed) {
    if (changed.empty())
        return;
    std::unordered_set<std::string, TextHash, std::equal_to<>> newArt;
    platform::IndexChanges changes;
    for (auto& folder : changed) {
        // A folder read for a run of another library folder is not ours.
        if (folder.folder != folder_ && !textBelow(folder.folder, folder_))
            continue;
        const auto old = folders_.find(folder.folder);
        if (old == folders_.end() || old->second.art != folder.art)
            newArt.insert(folder.folder);
        // A picture first seen now has no cover until the reader says so.
        if (!folder.art.empty() && !covers_.contains(folder.art)) {
            covers_[folder.art] = Cover::Missing;
            askForCover(folder.art, folder.folder);
        }
        changes.folders.push_back(folder);
        std::string key = folder.folder;
        folders_.insert_or_assign(std::move(key), std::move(folder));
    }
    writeChanges(std::move(changes));
    sendCoverRequests(run);
    if (newArt.empty())
        return;
    // Items made ahead may show a folder's old picture.
    if (loadedRows_)
        loadedRows_->dropItems();
    if (run != run_)
        return;
    // Files already sent whose cover is their folder's picture change with it;
    // the others will be sent once read.
    const auto& ids = idsOfRun();
    for (const auto& [path, record] : records_) {
        if (record.tags.art.empty() && ids.contains(path) &&
            newArt.contains(textBeforeLastSlash(path)))
            addItem(path, record.tags);
    }
    reportSoon();
}

void MetadataIndex::feedReader(std::uint64_t run) {
    // A few requests at a time: the reader is never idle, and a new scan has
    // little to call back.
    while (readsInFlight_ < readsAhead && nextRead_ < toRead_.size()) {
        const std::size_t end = std::min(toRead_.size(), nextRead_ + readBatch);
        std::vector<std::string> batch;
        batch.reserve(end - nextRead_);
        for (; nextRead_ < end; ++nextRead_)
            batch.push_back(*toRead_[nextRead_]);
        ++readsInFlight_;
        services_.reader.read(
            folder_, std::move(batch),
            [weak = weak_from_this(), run](std::vector<platform::FileReading> readings) {
                if (auto self = weak.lock())
                    self->filesRead(run, std::move(readings));
            });
    }
}

void MetadataIndex::filesRead(std::uint64_t run, std::vector<platform::FileReading> readings) {
    if (run == run_) {
        --readsInFlight_;
        feedReader(run);
    }
    for (auto& reading : readings) {
        if (run == run_)
            ++read_;
        if (!reading.stamp) {
            if (const auto row = records_.find(reading.path); row != records_.end()) {
                // A file still to be sent as known goes without its row.
                for (std::size_t i = knownSent_; i < known_.size(); ++i) {
                    if (known_[i].row == &row->second)
                        known_[i].row = nullptr;
                }
                records_.erase(row);
                platform::IndexChanges gone;
                gone.goneFiles.push_back(reading.path);
                writeChanges(std::move(gone));
            }
            continue;
        }
        // Readings reach the store a few hundred at a time.
        unwritten_.files.push_back({reading.path, *reading.stamp, reading.tags});
        if (!textBelow(reading.path, folder_) || loading_ != Loading::Done)
            continue;
        if (const std::string& picture = reading.tags.art; !picture.empty()) {
            if (reading.coverStored) {
                covers_[picture] = Cover::Stored;
            } else if (covers_[picture] != Cover::Stored) {
                covers_[picture] = Cover::Missing;
                askForCover(picture, reading.path);
            }
        }
        addItem(reading.path, reading.tags);
        records_.insert_or_assign(std::move(reading.path),
                                  platform::FileRow{*reading.stamp, std::move(reading.tags)});
    }
    // Readings of a run that has ended have no report to go with.
    if (run != run_ || unwritten_.files.size() >= rowsPerWrite)
        writeChanges({});
    sendCoverRequests(run);
    if (run == run_ && read_ >= total_)
        report();
    else if (run == run_ || !items_.empty())
        reportSoon();
}

void MetadataIndex::askForCover(std::string_view picture, const std::string& source) {
    if (coversAsked_.contains(picture))
        return;
    coversAsked_.emplace(picture);
    coverQueue_.push_back({std::string(picture), source});
}

void MetadataIndex::sendCoverRequests(std::uint64_t run) {
    // Covers are made once the run's files are read: converting a picture
    // costs as much as reading dozens of files, and the titles matter first.
    if (nextRead_ < toRead_.size() || readsInFlight_ > 0)
        return;
    std::weak_ptr<MetadataIndex> weak = weak_from_this();
    for (std::size_t start = 0; start < coverQueue_.size(); start += coverBatch) {
        const auto first = coverQueue_.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last =
            coverQueue_.begin() +
            static_cast<std::ptrdiff_t>(std::min(coverQueue_.size(), start + coverBatch));
        std::vector<std::string> asked;
        for (auto it = first; it != last; ++it)
            asked.push_back(it->art);
        services_.reader.makeCovers(
            folder_, {first, last},
            [weak, run, asked = std::move(asked)](std::vector<std::string> stored) {
                if (auto self = weak.lock())
                    self->coversMade(run, asked, stored);
            });
    }
    coverQueue_.clear();
}

void MetadataIndex::coversMade(std::uint64_t run, const std::vector<std::string>& asked,
                               const std::vector<std::string>& stored) {
    std::unordered_set<std::string> changed;
    for (const auto& picture : asked) {
        if (run == run_)
            coversAsked_.erase(picture);
        const bool made = std::find(stored.begin(), stored.end(), picture) != stored.end();
        const auto old = covers_.find(picture);
        // A picture believed made (or not yet known) whose cover is not
        // there, or one waited for that is there now.
        const bool wasShown = old == covers_.end() || old->second == Cover::Stored;
        covers_[picture] = made ? Cover::Stored : Cover::Missing;
        if (made != wasShown)
            changed.insert(picture);
    }
    if (run != run_ || changed.empty())
        return;
    // The files that show these covers are found once per report, not once
    // per answer of the reader.
    coversChanged_.merge(changed);
    reportSoon();
}

void MetadataIndex::addItemsOfChangedCovers() {
    if (coversChanged_.empty())
        return;
    for (const auto& [path, record] : records_) {
        if (coversChanged_.contains(pictureOf(path, record.tags)) && idsOfRun().contains(path))
            addItem(path, record.tags);
    }
    coversChanged_.clear();
}

const std::string& MetadataIndex::pictureOf(const std::string& path,
                                            const platform::MediaTags& tags) const {
    static const std::string none;
    if (!tags.art.empty())
        return tags.art;
    const auto folder = folders_.find(textBeforeLastSlash(path));
    return folder != folders_.end() ? folder->second.art : none;
}

std::string_view MetadataIndex::artOf(const std::string& path,
                                      const platform::MediaTags& tags) const {
    const std::string& picture = pictureOf(path, tags);
    const auto cover = covers_.find(picture);
    if (cover != covers_.end() && cover->second == Cover::Missing)
        return {};
    return picture;
}

const std::unordered_map<std::string_view, std::string_view>& MetadataIndex::idsOfRun() {
    // Made again on each call only when the run has no file to map.
    if (ids_.empty()) {
        ids_.reserve(scan_.files.size());
        for (const ScannedFile& file : scan_.files) {
            if (textBelow(file.path, scan_.folder))
                ids_.insert_or_assign(file.path, file.id);
        }
    }
    return ids_;
}

void MetadataIndex::addItem(const std::string& path, const platform::MediaTags& tags) {
    const auto& ids = idsOfRun();
    const auto id = ids.find(path);
    if (id == ids.end())
        return;
    memberText_.clear();
    appendMetaMembers(memberText_, tags);
    const std::string_view art = artOf(path, tags);
    if (pageHas(id->second, memberText_, art))
        return;
    std::string item;
    appendMetaItem(item, id->second, memberText_, art);
    items_.push_back(std::move(item));
    if (observer_)
        observer_(path);
}

void MetadataIndex::pageStarted() {
    shown_.clear();
}

bool MetadataIndex::pageHas(std::string_view id, std::string_view members, std::string_view art) {
    const std::hash<std::string_view> hash;
    const std::uint64_t told = hash(members) ^ (hash(art) * 0x9e3779b97f4a7c15ull);
    // A file the page was told nothing of shows what an item without members
    // shows: nothing.
    static const std::uint64_t nothing = hash({}) ^ (hash({}) * 0x9e3779b97f4a7c15ull);
    const auto [shown, added] = shown_.try_emplace(hash(id), told);
    if (added)
        return told == nothing;
    if (shown->second == told)
        return true;
    shown->second = told;
    return false;
}

void MetadataIndex::observeFiles(std::function<void(const std::string& path)> observer) {
    observer_ = std::move(observer);
}

void MetadataIndex::reportSoon() {
    if (reportTimer_)
        return;
    reportTimer_ = services_.timers.oneShot(reportInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->report();
    });
}

void MetadataIndex::report() {
    reportTimer_.reset();
    writeChanges({});
    addItemsOfChangedCovers();
    // The last report of a run comes after everything the run sends.
    if (read_ >= total_ && knownSent_ < known_.size())
        return;
    for (std::size_t start = 0; start < items_.size(); start += itemsPerEvent) {
        const std::size_t end = std::min(items_.size(), start + itemsPerEvent);
        std::string part;
        for (std::size_t i = start; i < end; ++i) {
            if (i > start)
                part += ',';
            part += items_[i];
        }
        send(metaEvent(part));
    }
    items_.clear();
    const std::pair<std::size_t, std::size_t> progress{std::min(read_, total_), total_};
    if (reported_ != progress) {
        reported_ = progress;
        send(indexingEvent(progress.first, progress.second));
    }
}

void MetadataIndex::send(const std::string& eventJson) const {
    if (sink_)
        sink_(eventJson);
}

std::optional<MetadataIndex::Track> MetadataIndex::track(const std::string& path) const {
    const auto record = records_.find(path);
    if (record == records_.end())
        return std::nullopt;
    Track track{record->second.tags, {}};
    if (const std::string_view art = artOf(path, record->second.tags); !art.empty())
        track.artFile = artFileForHash(services_.artFolder, art);
    return track;
}

} // namespace kova
