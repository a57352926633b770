#pragma once

#include "base/Json.h"
#include "platform/api/MainQueue.h"
#include "platform/api/MetadataReader.h"
#include "platform/api/MetadataStore.h"
#include "platform/api/Timers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kova {

class LoadedRows;

// A media file as the library scan saw it.
struct ScannedFile {
    std::string id; // the media entry's id
    std::string path;
    std::int64_t size = 0;
    double date = 0; // the entry's modification time, milliseconds since 1970
};

// The files of a scan result (media entries); entries without a text id and
// path are passed over.
std::vector<ScannedFile> scannedFiles(const JsonArray& entries);

// What Kova knows of the files of its library beyond their names: tags,
// durations and covers. It is kept on disk by the store, filled by the
// reader, and brought up to date after every scan of the library: what is
// known goes to the page at once, new and changed files are read, and gone
// ones are dropped. All of it runs on the main loop; the reading and the
// writing happen on the backends' own threads.
class MetadataIndex : public std::enable_shared_from_this<MetadataIndex> {
  public:
    struct Services {
        platform::MainQueue& queue;
        platform::Timers& timers;
        platform::MetadataReader& reader;
        platform::MetadataStore& store;
        // Where the reader keeps covers.
        std::string artFolder;
    };
    // Where the index's events go, as JSON text: the page of the last scan.
    using Sink = std::function<void(const std::string& eventJson)>;

    // The most files read in one request of the reader, covers made in one,
    // and items in one meta event.
    static constexpr std::size_t readBatch = 16;
    // Requests of the reader waiting or being read at once: enough that the
    // reader threads never run dry while the main loop is busy elsewhere.
    static constexpr std::size_t readsAhead = 16;
    static constexpr std::size_t coverBatch = 4;
    // Readings go to the store with every report, or once this many wait.
    static constexpr std::size_t rowsPerWrite = 500;
    static constexpr std::size_t itemsPerEvent = 1000;
    // Events that report reading go out at most this often.
    static constexpr double reportInterval = 0.25;

    static std::shared_ptr<MetadataIndex> create(Services services);
    ~MetadataIndex();
    MetadataIndex(const MetadataIndex&) = delete;
    MetadataIndex& operator=(const MetadataIndex&) = delete;

    // A scan of `libraryFolder` has begun: the rows it will be compared with
    // are loaded meanwhile.
    void prepare(const std::string& libraryFolder);

    // After every scan of `libraryFolder`: meta events for every file already
    // known, indexing and meta events while the rest is read, and last an
    // indexing event with done == total, after every meta event of the
    // reading. Covers are made after the reading; a file's item gets its art
    // (again) once its cover is there. A new scan replaces a run that has not
    // finished.
    void libraryScanned(std::string libraryFolder, std::vector<ScannedFile> files, Sink sink);

    // After a rescan of `libraryFolder` that found the same media files: only
    // the folders' pictures are looked at again, and the files whose cover
    // changed with them are sent.
    void libraryUnchanged(const std::string& libraryFolder);

    struct Track {
        platform::MediaTags tags;
        // The cached cover's absolute path; empty when the file has none.
        std::string artFile;
    };
    // What the index knows of a file of the library.
    std::optional<Track> track(const std::string& path) const;

    // The page that the events go to starts anew, knowing nothing: every
    // item goes to it again. Until then, an item is sent only when the page
    // has not been told it yet (a file new to the page, or read again with
    // other tags or another cover): a rescan of a library the page shows
    // sends nothing for its unchanged files.
    void pageStarted();

    // Told of every file whose metadata goes to the page (known at once, or
    // read, or with its cover made), so that what shows it elsewhere (the
    // desktop's now playing) can catch up.
    void observeFiles(std::function<void(const std::string& path)> observer);

    // Whether a run is reading files.
    bool busy() const { return read_ < total_; }

  private:
    struct Scan {
        std::string folder;
        std::vector<ScannedFile> files;
    };
    enum class Loading { None, Running, Done };
    // Whether a picture's cover is in the art folder. Pictures of rows from
    // the store are believed made until the reader says otherwise.
    enum class Cover { Missing, Stored };

    explicit MetadataIndex(Services services);
    void load(const std::string& folder);
    void loaded(std::uint64_t token, platform::StoredIndex stored,
                std::shared_ptr<LoadedRows> rows);
    void startRun();
    void sendKnown(std::uint64_t run);
    // Asks the reader which of the `known` folders changed, for run `run`.
    void readFolders(std::uint64_t run, std::vector<platform::FolderArt> known);
    void foldersRead(std::uint64_t run, std::vector<platform::FolderArt> changed);
    // Hands the store what waits, then `changes`.
    void writeChanges(platform::IndexChanges changes);
    void feedReader(std::uint64_t run);
    void filesRead(std::uint64_t run, std::vector<platform::FileReading> readings);
    void askForCover(std::string_view picture, const std::string& source);
    void sendCoverRequests(std::uint64_t run);
    void coversMade(std::uint64_t run, const std::vector<std::string>& asked,
                    const std::vector<std::string>& stored);
    void addItemsOfChangedCovers();
    // The hash of the file's picture (its own, or its folder's).
    const std::string& pictureOf(const std::string& path, const platform::MediaTags& tags) const;
    // The same when its cover can be shown; empty otherwise.
    std::string_view artOf(const std::string& path, const platform::MediaTags& tags) const;
    void addItem(const std::string& path, const platform::MediaTags& tags);
    // Whether the page was told this of the entry `id` last (its item's
    // members and art); notes it as told when not.
    bool pageHas(std::string_view id, std::string_view members, std::string_view art);
    // The entry ids of the run's files by path, made when first needed: a
    // start where nothing changed needs none.
    const std::unordered_map<std::string_view, std::string_view>& idsOfRun();

    void reportSoon();
    void report();
    void send(const std::string& eventJson) const;

    Services services_;
    Sink sink_;
    std::function<void(const std::string& path)> observer_;
    std::optional<Scan> waiting_;
    Loading loading_ = Loading::None;
    std::uint64_t loadToken_ = 0;
    std::string folder_; // whose rows are loaded, or being loaded

    // Text keys found by views as well.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::unordered_map<std::string, platform::FileRow> records_;
    // What was made of the loaded rows on the store's thread, for the first
    // run after the load; let go once that run has sent what is known.
    std::shared_ptr<LoadedRows> loadedRows_;
    std::unordered_map<std::string, platform::FolderArt, TextHash, std::equal_to<>> folders_;
    std::unordered_map<std::string, Cover, TextHash, std::equal_to<>> covers_;
    // Pictures whose cover came or went since the last report.
    std::unordered_set<std::string> coversChanged_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> coversAsked_;
    std::vector<platform::CoverSource> coverQueue_;
    platform::IndexChanges unwritten_;

    // The run of the last scan: its files, what is left to send at once, and
    // how far reading is.
    std::uint64_t run_ = 0;
    Scan scan_;
    std::unordered_map<std::string_view, std::string_view> ids_; // see idsOfRun
    // Files known and unchanged, with their rows (none once a row has gone).
    struct KnownFile {
        const ScannedFile* file;
        const platform::FileRow* row;
        // Its item made ahead in loadedRows_, if any.
        std::uint32_t itemAt = 0;
        std::uint32_t itemSize = 0;
    };
    std::vector<KnownFile> known_;
    // Files to read, as paths in scan_, and how far the reader has them.
    std::vector<const std::string*> toRead_;
    std::size_t nextRead_ = 0;
    std::size_t readsInFlight_ = 0;
    std::size_t knownSent_ = 0;
    std::string knownEvent_; // the text of each part of it
    std::size_t total_ = 0;
    std::size_t read_ = 0;
    // Items of the next report, each as JSON text.
    std::vector<std::string> items_;
    std::string memberText_; // of the item being written
    // What the page was told last of each entry: hashes of the entry's id
    // and of the item's members and art.
    std::unordered_map<std::uint64_t, std::uint64_t> shown_;
    std::unique_ptr<platform::Timer> reportTimer_;
    // The last indexing event sent, so that covers made later repeat none.
    std::optional<std::pair<std::size_t, std::size_t>> reported_;
};

} // namespace kova
