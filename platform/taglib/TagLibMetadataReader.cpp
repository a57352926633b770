/*
 * Reads tags and embedded pictures with TagLib, finds the pictures of folders and stores covers,
 * on a limited number of low-priority worker threads. Callers queue whole jobs; a worker takes
 * folder jobs before file jobs and file jobs before covers, goes through one job without holding
 * the queue's mutex and posts the result to the main queue. One mutex guards the three queues and
 * the count of idle workers, a second one the library opened last. Pictures are known by their
 * hash: reading gives the hash, and making a cover later checks that the source still gives the
 * same one.
 */
#include "platform/taglib/TagLibMetadataReader.h"

#include "base/FileDescriptor.h"
#include "base/FileIo.h"
#include "base/Paths.h"
#include "platform/taglib/TagReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::taglib {
namespace {

std::int64_t nanosecondsOf(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Folder pictures by rank: the first name found wins.
constexpr std::array<std::string_view, 9> folderPictureNames{
    "cover.jpg",  "cover.jpeg", "cover.png",  "folder.jpg", "folder.jpeg",
    "folder.png", "front.jpg",  "front.jpeg", "front.png",
};

// The rank is the index in the list, in any ASCII letter case: Cover.PNG gives 2. The limit of 11
// is the length of folder.jpeg, the longest name, and has to grow with a longer one.
std::optional<std::size_t> pictureRank(std::string_view name) {
    if (name.size() > 11)
        return std::nullopt;
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const auto found = std::find(folderPictureNames.begin(), folderPictureNames.end(), lower);
    if (found == folderPictureNames.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - folderPictureNames.begin());
}

// "<folder time>" or "<folder time>/<picture name>/<size>/<picture time>"; a
// folder's time changes when a name in it comes or goes, a picture's when it
// is written over.
std::string signatureOf(const struct stat& folder, std::string_view picture,
                        const struct stat* pictureInfo) {
    std::string signature = std::to_string(nanosecondsOf(folder.st_mtim));
    if (pictureInfo) {
        signature += '/';
        signature += picture;
        signature += '/';
        signature += std::to_string(pictureInfo->st_size);
        signature += '/';
        signature += std::to_string(nanosecondsOf(pictureInfo->st_mtim));
    }
    return signature;
}

// The picture name a signature holds ("" for none), when the folder's time in
// it is still `folderTime`.
std::optional<std::string> pictureInSignature(std::string_view signature,
                                              std::string_view folderTime) {
    if (!signature.starts_with(folderTime))
        return std::nullopt;
    std::string_view rest = signature.substr(folderTime.size());
    if (rest.empty())
        return std::string();
    // The time has to end here: with folder time 12, a signature that starts with 123/ leaves 3
    // and belongs to another time.
    if (rest[0] != '/')
        return std::nullopt;
    rest.remove_prefix(1);
    const auto end = rest.find('/');
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(0, end));
}

// The name of the folder's picture; "" when it has none.
std::string folderPictureName(const std::string& folder) {
    std::string best;
    std::size_t bestRank = folderPictureNames.size();
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const auto rank = pictureRank(entry->d_name);
            // readdir promises no order, so the whole folder is read and the lowest rank kept; of
            // Cover.jpg and cover.jpg, both of rank 0, the one met first stays.
            if (rank && *rank < bestRank) {
                bestRank = *rank;
                best = entry->d_name;
            }
        }
        ::closedir(dir);
    }
    return best;
}

} // namespace

// Tells three cases apart by what it fills in: the path alone when the file cannot be opened, the
// path and a stamp when it is empty, and the tags as well otherwise. The stamp comes from the info
// that openFile gave with the descriptor, not from a second look at the path.
platform::FileReading readMediaFile(const LibraryRoot& library, const std::string& path,
                                    image::ArtFolder& art, const MediaProbe& probe,
                                    const std::atomic<bool>& cancelled) {
    platform::FileReading reading;
    reading.path = path;
    // A path that no longer names a regular file inside the library (it
    // became a pipe, a folder, a link that leads out) has nothing to read.
    const LibraryFile file = library.openFile(path);
    if (!file)
        return reading;
    reading.stamp = platform::FileStamp{static_cast<std::int64_t>(file.info.st_size),
                                        nanosecondsOf(file.info.st_mtim)};
    if (file.info.st_size == 0)
        return reading;
    TagReading tags = readTags(file.fd.get(), lowerExtension(path));
    reading.tags = std::move(tags.tags);
    // Video containers TagLib knows hold no sound it can time, or none at all.
    if ((!tags.understood || reading.tags.durationMs == 0) && probe && !cancelled) {
        // Only the length and a missing title are taken from the probe; what else the tags gave
        // stays, and a negative length becomes 0.
        if (const auto probed = probe(file.fd.get(), cancelled)) {
            reading.tags.durationMs = std::max<std::int64_t>(0, probed->durationMs);
            if (reading.tags.title.empty())
                reading.tags.title = cleanText(probed->title);
        }
    }
    if (!tags.picture.empty()) {
        reading.tags.art = art.hashOf(tags.picture);
        reading.coverStored = art.has(reading.tags.art);
    }
    return reading;
}

// Does as little as it can: an unchanged folder costs a stat and, if it has a picture, an open;
// only a new folder time or a changed picture leads to a listing and a read. An unchanged folder
// gives back known itself, which work recognizes by comparing and leaves out.
platform::FolderArt readFolderArt(const LibraryRoot& library, const platform::FolderArt& known,
                                  image::ArtFolder& art) {
    platform::FolderArt now{known.folder, {}, {}};
    // Taken before the folder is listed: a name that comes in between leaves an older time in the
    // signature, and the next call looks again.
    struct stat folderInfo {};
    if (::stat(known.folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return now;
    const std::string folderTime = std::to_string(nanosecondsOf(folderInfo.st_mtim));

    // The same names as before: only the picture itself may have changed.
    if (auto picture = pictureInSignature(known.signature, folderTime)) {
        if (picture->empty())
            return known;
        const LibraryFile file = library.openFile(joinPath(known.folder, *picture));
        if (file && signatureOf(folderInfo, *picture, &file.info) == known.signature)
            return known;
    }

    const std::string best = folderPictureName(known.folder);
    const LibraryFile file =
        best.empty() ? LibraryFile{} : library.openFile(joinPath(known.folder, best));
    if (!file) {
        now.signature = signatureOf(folderInfo, {}, nullptr);
        return now;
    }
    now.signature = signatureOf(folderInfo, best, &file.info);
    // When nothing can be read, art stays empty but the signature still names the picture, so it
    // is not read again until it or the folder changes.
    if (const auto bytes = readSmallFile(file.fd.get(), maxPictureBytes))
        now.art = art.hashOf(*bytes);
    return now;
}

// source.path is a folder for a folder picture and a media file for an embedded one; the bytes are
// read anew from there. Returns true at once when the cover is there already.
bool makeCover(const LibraryRoot& library, const platform::CoverSource& source,
               image::ArtFolder& art) {
    if (art.has(source.art))
        return true;
    std::string picture;
    struct stat info {};
    if (::stat(source.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::string name = folderPictureName(source.path);
        if (const LibraryFile file =
                name.empty() ? LibraryFile{} : library.openFile(joinPath(source.path, name)))
            picture = readSmallFile(file.fd.get(), maxPictureBytes).value_or("");
    } else if (const LibraryFile file = library.openFile(source.path)) {
        picture = readTags(file.fd.get(), lowerExtension(source.path)).picture;
    }
    // A source that holds another picture now has changed since it was read.
    if (picture.empty() || art.hashOf(picture) != source.art)
        return false;
    return art.make(source.art, picture);
}

// 0 threads means one for each processor, from 1 to 4: 16 processors give 4, and an unknown
// number, which the standard library reports as 0, gives 1. The threads themselves are started
// later, by startWorker.
TagLibMetadataReader::TagLibMetadataReader(platform::MainQueue& queue, std::string artFolder,
                                           MediaProbe probe, unsigned threads)
    : queue_(queue), art_(std::move(artFolder)), probe_(std::move(probe)),
      maxThreads_(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

TagLibMetadataReader::~TagLibMetadataReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        folderJobs_.clear();
        fileJobs_.clear();
        coverJobs_.clear();
    }
    // Atomic, as jobs in progress read it without the mutex; stopping_ is for waiting workers and
    // changes under the mutex, so that none falls asleep after missing it.
    cancelled_ = true;
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void TagLibMetadataReader::read(std::string libraryFolder, std::vector<std::string> paths,
                                std::function<void(std::vector<platform::FileReading>)> done) {
    std::lock_guard lock(mutex_);
    fileJobs_.push_back({std::move(libraryFolder), std::move(paths), std::move(done)});
    startWorker();
}

void TagLibMetadataReader::readFolders(std::string libraryFolder,
                                       std::vector<platform::FolderArt> known,
                                       std::function<void(std::vector<platform::FolderArt>)> done) {
    std::lock_guard lock(mutex_);
    folderJobs_.push_back({std::move(libraryFolder), std::move(known), std::move(done)});
    startWorker();
}

void TagLibMetadataReader::makeCovers(std::string libraryFolder,
                                      std::vector<platform::CoverSource> sources,
                                      std::function<void(std::vector<std::string>)> done) {
    std::lock_guard lock(mutex_);
    coverJobs_.push_back({std::move(libraryFolder), std::move(sources), std::move(done)});
    startWorker();
}

// Called without mutex_, so that opening a library holds up no queue. The shared pointer keeps a
// root alive for a worker still using it when another worker replaces it. If opening gives null,
// the next call tries again.
std::shared_ptr<const LibraryRoot> TagLibMetadataReader::libraryRoot(const std::string& folder) {
    std::lock_guard lock(rootMutex_);
    if (!root_ || root_->folder() != folder)
        root_ = LibraryRoot::open(folder);
    return root_;
}

// Jobs already taken by a worker go on and report; the callbacks of those still waiting are
// destroyed without being called.
void TagLibMetadataReader::cancelPending() {
    std::deque<FolderJob> folders;
    std::deque<FileJob> files;
    std::deque<CoverJob> covers;
    {
        std::lock_guard lock(mutex_);
        folders.swap(folderJobs_);
        files.swap(fileJobs_);
        covers.swap(coverJobs_);
    }
    // What the callbacks hold belongs to the main loop; it goes there.
    if (!folders.empty() || !files.empty() || !covers.empty())
        queue_.post([folders = std::move(folders), files = std::move(files),
                     covers = std::move(covers)] {});
}

// Needs mutex_ held, for idle_ and workers_. If all workers are busy and the limit is reached, the
// wake-up reaches nobody, but the first worker that comes back finds the job, as wait tests the
// queues before sleeping.
void TagLibMetadataReader::startWorker() {
    if (idle_ == 0 && workers_.size() < maxThreads_)
        workers_.emplace_back([this] { work(); });
    else
        wake_.notify_one();
}

void TagLibMetadataReader::work() {
    // Background work: the lowest priority, for the processor and, through
    // it, for the disk.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    ::pthread_setname_np(::pthread_self(), "kova-tags");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] {
            return stopping_ || !folderJobs_.empty() || !fileJobs_.empty() || !coverJobs_.empty();
        });
        --idle_;
        if (stopping_)
            return;
        if (!folderJobs_.empty()) {
            FolderJob job = std::move(folderJobs_.front());
            folderJobs_.pop_front();
            lock.unlock();
            const auto root = libraryRoot(job.folder);
            std::vector<platform::FolderArt> changed;
            for (const auto& known : job.known) {
                if (cancelled_)
                    break;
                // Without a library a folder counts as having no signature and no picture, so one
                // that had either is reported as changed.
                platform::FolderArt now = root ? readFolderArt(*root, known, art_)
                                               : platform::FolderArt{known.folder, {}, {}};
                if (now != known)
                    changed.push_back(std::move(now));
            }
            queue_.post([done = std::move(job.done), changed = std::move(changed)]() mutable {
                done(std::move(changed));
            });
        } else if (fileJobs_.empty()) {
            // With no stop, no folder job and no file job, the wait can only have ended for a
            // cover job, so there is one at the front.
            CoverJob job = std::move(coverJobs_.front());
            coverJobs_.pop_front();
            lock.unlock();
            const auto root = libraryRoot(job.folder);
            std::vector<std::string> stored;
            for (const auto& source : job.sources) {
                if (!cancelled_ && root && makeCover(*root, source, art_))
                    stored.push_back(source.art);
            }
            queue_.post([done = std::move(job.done), stored = std::move(stored)]() mutable {
                done(std::move(stored));
            });
        } else {
            FileJob job = std::move(fileJobs_.front());
            fileJobs_.pop_front();
            lock.unlock();
            const auto root = libraryRoot(job.folder);
            std::vector<platform::FileReading> readings;
            readings.reserve(job.paths.size());
            // One reading for each path, in the same order, even when the library cannot be
            // opened.
            for (const auto& path : job.paths) {
                readings.push_back(root ? readMediaFile(*root, path, art_, probe_, cancelled_)
                                        : platform::FileReading{path, std::nullopt, {}, false});
            }
            queue_.post([done = std::move(job.done), readings = std::move(readings)]() mutable {
                done(std::move(readings));
            });
        }
        lock.lock();
    }
}

} // namespace kova::taglib
