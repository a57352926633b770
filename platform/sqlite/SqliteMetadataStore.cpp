/*
 * Keeps tags and folder pictures in SQLite tables, read and written by one worker thread. Requests
 * go into a single queue as load, write or flush jobs, and work takes them in order, joining
 * neighbouring writes into one transaction; loaded rows and flush callbacks go back through the
 * main queue. The connection belongs to the worker alone, so only the queue and the stop flag need
 * the mutex. Opening checks that the file carries this program's schema; one that is unusable is
 * moved aside and replaced, so a load then gives an empty index rather than an error.
 */
#include "platform/sqlite/SqliteMetadataStore.h"

#include "base/Paths.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kova::sqlite {
namespace {

// "Kova" in ASCII: marks the database as this program's.
constexpr int applicationId = 0x4b6f7661;

// Paths are the keys of tables without row ids, so rows lie in path order and a folder's files are
// one range. checkSchema compares only the two numbers in the database header, not the columns: a
// change here needs a new schemaVersion, or older databases would pass as current.
constexpr const char* schema = R"(
CREATE TABLE files(
  path TEXT PRIMARY KEY NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  album TEXT NOT NULL,
  album_artist TEXT NOT NULL,
  genre TEXT NOT NULL,
  track INTEGER NOT NULL,
  disc INTEGER NOT NULL,
  year INTEGER NOT NULL,
  duration INTEGER NOT NULL,
  art TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE folders(
  path TEXT PRIMARY KEY NOT NULL,
  signature TEXT NOT NULL,
  art TEXT NOT NULL
) WITHOUT ROWID;
)";

// With extended result codes switched on, the low byte holds the primary code:
// SQLITE_CORRUPT_INDEX, 779, is 3 * 256 + 11, and 11 is SQLITE_CORRUPT.
bool damaged(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool locked(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Owns one prepared statement and finalizes it. Parameters count from 1 and columns from 0, as in
// SQLite. A default or failed one holds null, which sqlite3_finalize accepts.
class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql) {
        rc_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), rc_(other.rc_) {}
    Statement& operator=(Statement&& other) noexcept {
        std::swap(statement_, other.statement_);
        rc_ = other.rc_;
        return *this;
    }

    sqlite3_stmt* get() const { return statement_; }
    int prepared() const { return rc_; }
    explicit operator bool() const { return statement_ != nullptr; }

    // SQLITE_STATIC makes no copy: the bytes must stay in place until reset. A view with a null
    // pointer would bind NULL, which the NOT NULL columns refuse; an empty std::string has a
    // pointer and binds as empty text.
    void text(int index, std::string_view value) {
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_STATIC);
    }
    void integer(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    std::string textAt(int column) const {
        const auto* text = sqlite3_column_text(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
    }
    std::int64_t integerAt(int column) const { return sqlite3_column_int64(statement_, column); }
    int step() { return sqlite3_step(statement_); }
    // Ends the statement's read or write, so that it can run again, and lets go of the pointers
    // that text left in it. sqlite3_reset only repeats the error of a failed step, so run keeps
    // the step's own code.
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
    int rc_ = SQLITE_OK;
};

} // namespace

// The connection with its statements, used by one thread at a time, as SQLITE_OPEN_NOMUTEX
// demands. When even a database in memory fails, db_ stays null: reads then find nothing and
// writes do nothing, without an error.
class SqliteMetadataStore::Database {
  public:
    Database(std::string file, int busyMilliseconds)
        : file_(std::move(file)), busyMilliseconds_(busyMilliseconds) {
        if (const char* problem = openFile())
            recover(problem);
    }
    ~Database() { close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // After recover the new database is empty, so the rows read before the failure are dropped too
    // and the caller gets an empty index that matches it.
    platform::StoredIndex load(const std::string& folder) {
        platform::StoredIndex stored;
        int rc = readRows(folder, stored);
        if (damaged(rc) || locked(rc)) {
            recover(damaged(rc) ? "damaged" : "locked by another program");
            return {};
        }
        return stored;
    }

    void apply(const std::vector<platform::IndexChanges>& batches) {
        // A failed writeRows leaves no part of the batches behind, so the second try starts from
        // the same state as the first.
        int rc = writeRows(batches);
        if (locked(rc))
            rc = writeRows(batches); // once more, after another process's write
        if (damaged(rc))
            recover("damaged");
    }

  private:
    // Nothing when the database is ready; otherwise what is wrong with it.
    const char* openFile() {
        std::error_code ignored;
        std::filesystem::create_directories(parentPath(file_), ignored);
        if (sqlite3_open_v2(file_.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                SQLITE_OPEN_EXRESCODE,
                            nullptr) != SQLITE_OK)
            return "not to be opened";
        sqlite3_busy_timeout(db_, busyMilliseconds_);
        // SQLite answers "busy" at once, without waiting, where waiting could
        // deadlock, as when two processes make a new database together; the
        // one that finds the other under way tries again instead of taking
        // the database for a locked one.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMilliseconds_);
        const char* problem = prepareSchema();
        // With 5000 ms and pauses of 20 ms that is at most some 250 more tries. Each try may
        // itself wait for the busy timeout, so the last can end well after the deadline.
        while (problem == lockedProblem && std::chrono::steady_clock::now() < deadline) {
            exec("ROLLBACK"); // a commit that found the database busy left its transaction
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            problem = prepareSchema();
        }
        if (problem)
            return problem;
        return prepareStatements() ? nullptr : problemOf(sqlite3_extended_errcode(db_));
    }

    // Compared by address, not by text: a caller must return this constant, not an equal literal,
    // for openFile to try again.
    static constexpr const char* lockedProblem = "locked by another program";

    static const char* problemOf(int rc) {
        if (damaged(rc))
            return "damaged";
        if (locked(rc))
            return lockedProblem;
        return "unusable";
    }

    // A new database gets the schema; one that is not exactly this
    // program's, of this version, cannot be used.
    const char* prepareSchema() {
        // Both run before BEGIN, as neither can be changed inside a transaction. The journal mode
        // stays in the file, the synchronous setting only in this connection. A database in memory
        // keeps its own journal mode without an error, so it passes here too.
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL"))
            return problemOf(sqlite3_extended_errcode(db_));
        // Most starts find the schema made: a read says so. Its three answers
        // come from one snapshot: another process may be making the schema
        // meanwhile, and a mix of before and after looks like a stranger's.
        if (!exec("BEGIN"))
            return problemOf(sqlite3_extended_errcode(db_));
        const char* seen = checkSchema();
        exec("ROLLBACK");
        if (seen != notMade)
            return seen;
        // The check again and the making in one write transaction, so that of
        // two processes starting together only one makes the schema.
        if (!exec("BEGIN IMMEDIATE"))
            return problemOf(sqlite3_extended_errcode(db_));
        const char* problem = checkSchema();
        if (problem == notMade) {
            const bool made = exec(schema) &&
                              exec("PRAGMA application_id=" + std::to_string(applicationId)) &&
                              exec("PRAGMA user_version=" + std::to_string(schemaVersion));
            problem = made ? nullptr : problemOf(sqlite3_extended_errcode(db_));
        }
        if (problem) {
            exec("ROLLBACK");
            return problem;
        }
        return exec("COMMIT") ? nullptr : problemOf(sqlite3_extended_errcode(db_));
    }

    // Nothing when the schema is this program's; `notMade` for an empty
    // database; otherwise what is wrong.
    static constexpr const char* notMade = "empty";
    // Application id, version and number of schema entries decide: 0, 0, 0 is a new file, the
    // right id with version 2 is ready, the right id with version 1 is of another version, and an
    // id of 0 with one table is another program's.
    const char* checkSchema() {
        const auto id = pragma("application_id");
        const auto version = pragma("user_version");
        const auto tables = count("SELECT count(*) FROM sqlite_schema");
        if (!id || !version || !tables)
            return problemOf(sqlite3_extended_errcode(db_));
        if (*id == 0 && *version == 0 && *tables == 0)
            return notMade;
        if (*id != applicationId)
            return "another program's";
        if (*version != schemaVersion)
            return "of another version of Kova";
        return nullptr;
    }

    // Needs the tables to exist, since SQLite looks up names when it prepares. The values of
    // putFile_ and putFolder_ follow the column order of the schema, and readRows counts on the
    // order of the SELECT lists; a new column has to be added in all of them.
    bool prepareStatements() {
        loadFiles_ = Statement(db_, "SELECT path, size, mtime, title, artist, album, "
                                    "album_artist, genre, track, disc, year, duration, art "
                                    "FROM files WHERE path > ?1 AND path < ?2");
        loadFolders_ = Statement(db_, "SELECT path, signature, art FROM folders "
                                      "WHERE path = ?3 OR (path > ?1 AND path < ?2)");
        putFile_ = Statement(db_, "INSERT OR REPLACE INTO files VALUES "
                                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        dropFile_ = Statement(db_, "DELETE FROM files WHERE path = ?1");
        putFolder_ = Statement(db_, "INSERT OR REPLACE INTO folders VALUES (?1, ?2, ?3)");
        dropFolder_ = Statement(db_, "DELETE FROM folders WHERE path = ?1");
        begin_ = Statement(db_, "BEGIN IMMEDIATE");
        commit_ = Statement(db_, "COMMIT");
        for (const Statement* s : {&loadFiles_, &loadFolders_, &putFile_, &dropFile_, &putFolder_,
                                   &dropFolder_, &begin_, &commit_}) {
            if (!*s)
                return false;
        }
        return true;
    }

    // The statements go first, since sqlite3_close_v2 keeps a connection alive behind unfinalized
    // ones, and recover would then rename files that are still open.
    void close() {
        for (Statement* s : {&loadFiles_, &loadFolders_, &putFile_, &dropFile_, &putFolder_,
                             &dropFolder_, &begin_, &commit_})
            *s = Statement();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Moves the file aside, with its log, and starts a new one; in memory
    // when the folder refuses.
    void recover(const char* why) {
        close();
        if (::access(file_.c_str(), F_OK) == 0)
            std::fprintf(stderr,
                         "kova: the metadata index %s is %s; it is made anew (the old one is "
                         "%s.old)\n",
                         file_.c_str(), why, file_.c_str());
        // For index.db the log goes to index.db.old-wal, the name SQLite looks for beside
        // index.db.old, since commits may still be only in the log. Where there is nothing to
        // move, an .old file from an earlier time is removed, so that a stale log is not paired
        // with the newer database.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::string from = file_ + suffix;
            const std::string to = file_ + ".old" + suffix;
            if (::rename(from.c_str(), to.c_str()) != 0)
                ::unlink(to.c_str());
        }
        if (!openFile())
            return;
        close();
        std::fprintf(stderr,
                     "kova: the metadata index cannot be kept in %s; it is kept in memory\n",
                     parentPath(file_).c_str());
        file_ = ":memory:";
        if (openFile())
            close();
    }

    bool exec(const std::string& sql) {
        return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Nothing on an error, so that a failed read is not taken for 0, which checkSchema could read
    // as a new database. The statement is finalized on return and leaves no read open for ROLLBACK
    // or COMMIT.
    std::optional<std::int64_t> count(const char* sql) {
        Statement statement(db_, sql);
        if (!statement || statement.step() != SQLITE_ROW)
            return std::nullopt;
        return statement.integerAt(0);
    }

    std::optional<std::int64_t> pragma(const char* name) {
        return count((std::string("PRAGMA ") + name).c_str());
    }

    int readRows(const std::string& folder, platform::StoredIndex& stored) {
        if (!db_)
            return SQLITE_OK;
        // Paths below the folder sort between "<folder>/" and "<folder>0",
        // "0" being the byte after "/".
        const std::string low = folder + "/";
        const std::string high = folder + "0";
        // For /m/a the range takes /m/a/x.mp3, but not /m/a-b/x.mp3, as - sorts before /, nor
        // /m/ab.mp3, as b sorts after 0. SQLite compares text byte by byte by default.
        loadFiles_.text(1, low);
        loadFiles_.text(2, high);
        int rc;
        while ((rc = loadFiles_.step()) == SQLITE_ROW) {
            platform::FileRow file;
            file.stamp = {loadFiles_.integerAt(1), loadFiles_.integerAt(2)};
            auto& tags = file.tags;
            tags.title = loadFiles_.textAt(3);
            tags.artist = loadFiles_.textAt(4);
            tags.album = loadFiles_.textAt(5);
            tags.albumArtist = loadFiles_.textAt(6);
            tags.genre = loadFiles_.textAt(7);
            tags.track = static_cast<std::int32_t>(loadFiles_.integerAt(8));
            tags.disc = static_cast<std::int32_t>(loadFiles_.integerAt(9));
            tags.year = static_cast<std::int32_t>(loadFiles_.integerAt(10));
            tags.durationMs = loadFiles_.integerAt(11);
            tags.art = loadFiles_.textAt(12);
            stored.files.insert_or_assign(loadFiles_.textAt(0), std::move(file));
        }
        loadFiles_.reset();
        if (rc != SQLITE_DONE)
            return rc;
        loadFolders_.text(1, low);
        loadFolders_.text(2, high);
        // The folder's own row has no trailing slash and sorts before the range, so it is matched
        // by itself.
        loadFolders_.text(3, folder);
        while ((rc = loadFolders_.step()) == SQLITE_ROW) {
            stored.folders.push_back(
                {loadFolders_.textAt(0), loadFolders_.textAt(1), loadFolders_.textAt(2)});
        }
        loadFolders_.reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    static int run(Statement& statement) {
        const int rc = statement.step();
        statement.reset();
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }

    // Puts all batches into one transaction, in the order they were asked for: a path written by
    // the first and dropped by the second is gone in the end. Within a batch removals come first,
    // so a path in both lists stays. Returns the first failure after undoing everything.
    int writeRows(const std::vector<platform::IndexChanges>& batches) {
        if (!db_)
            return SQLITE_OK;
        int rc = run(begin_);
        if (rc != SQLITE_OK)
            return rc;
        for (const auto& changes : batches) {
            for (const auto& path : changes.goneFiles) {
                dropFile_.text(1, path);
                if ((rc = run(dropFile_)) != SQLITE_OK)
                    return rollback(rc);
            }
            for (const auto& file : changes.files) {
                const auto& tags = file.tags;
                putFile_.text(1, file.path);
                putFile_.integer(2, file.stamp.size);
                putFile_.integer(3, file.stamp.mtimeNs);
                putFile_.text(4, tags.title);
                putFile_.text(5, tags.artist);
                putFile_.text(6, tags.album);
                putFile_.text(7, tags.albumArtist);
                putFile_.text(8, tags.genre);
                putFile_.integer(9, tags.track);
                putFile_.integer(10, tags.disc);
                putFile_.integer(11, tags.year);
                putFile_.integer(12, tags.durationMs);
                putFile_.text(13, tags.art);
                if ((rc = run(putFile_)) != SQLITE_OK)
                    return rollback(rc);
            }
            for (const auto& path : changes.goneFolders) {
                dropFolder_.text(1, path);
                if ((rc = run(dropFolder_)) != SQLITE_OK)
                    return rollback(rc);
            }
            for (const auto& folder : changes.folders) {
                putFolder_.text(1, folder.folder);
                putFolder_.text(2, folder.signature);
                putFolder_.text(3, folder.art);
                if ((rc = run(putFolder_)) != SQLITE_OK)
                    return rollback(rc);
            }
        }
        rc = run(commit_);
        // A failed commit may leave the transaction open, and the next BEGIN would fail inside it.
        return rc == SQLITE_OK ? rc : rollback(rc);
    }

    // Hands the first error through for apply to judge. After some errors SQLite has already
    // rolled back by itself, so the result of ROLLBACK does not count.
    int rollback(int rc) {
        exec("ROLLBACK");
        return rc;
    }

    std::string file_;
    int busyMilliseconds_;
    sqlite3* db_ = nullptr;
    Statement loadFiles_, loadFolders_, putFile_, dropFile_, putFolder_, dropFolder_, begin_,
        commit_;
};

SqliteMetadataStore::SqliteMetadataStore(platform::MainQueue& queue, std::string databaseFile,
                                         int busyMilliseconds)
    : queue_(queue), file_(std::move(databaseFile)), busyMilliseconds_(busyMilliseconds) {}

// Waits for the whole queue: work leaves only once it is empty, and skips loads and flushes on the
// way.
SqliteMetadataStore::~SqliteMetadataStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void SqliteMetadataStore::load(std::string folder, platform::PrepareLoad prepare,
                               std::function<void(platform::StoredIndex)> done) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Load{std::move(folder), std::move(prepare), std::move(done)});
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
    wake_.notify_one();
}

void SqliteMetadataStore::write(platform::IndexChanges changes) {
    if (changes.empty())
        return;
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(changes));
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
    wake_.notify_one();
}

// Its place in the queue is the guarantee: the writes before it have been through apply when done
// is posted, and later ones are not waited for.
void SqliteMetadataStore::whenWritten(std::function<void()> done) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Flush{std::move(done)});
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
    wake_.notify_one();
}

void SqliteMetadataStore::work() {
    // The usual priority: the page waits for a load, and writes are few
    // and short.
    ::pthread_setname_np(::pthread_self(), "kova-index");
    // Opened by the first job, on this thread and without the mutex, since waiting for another
    // process may take seconds. Declared before the lock, so on return the mutex is released first
    // and the database closes after.
    std::optional<Database> database;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, and every write made
        // Writes that wait one after the other go in one transaction.
        std::vector<platform::IndexChanges> writes;
        // Stops at the first load or flush, which keeps the order. From W1 W2 L W3 the turns take
        // W1 with W2, then L, then W3; the load sees the first two writes and not the third.
        while (!jobs_.empty() && std::holds_alternative<platform::IndexChanges>(jobs_.front())) {
            writes.push_back(std::move(std::get<platform::IndexChanges>(jobs_.front())));
            jobs_.pop_front();
        }
        std::optional<Job> other;
        if (writes.empty()) {
            other = std::move(jobs_.front());
            jobs_.pop_front();
        }
        const bool stopping = stopping_;
        lock.unlock();
        if (!database)
            database.emplace(file_, busyMilliseconds_);
        if (!writes.empty()) {
            database->apply(writes);
        } else if (auto* load = std::get_if<Load>(&*other)) {
            // Nobody waits for a load any more once the store is going.
            if (!stopping) {
                platform::StoredIndex stored = database->load(load->folder);
                if (load->prepare)
                    load->prepare(stored);
                queue_.post([done = std::move(load->done), stored = std::move(stored)]() mutable {
                    done(std::move(stored));
                });
            }
        } else if (auto* flush = std::get_if<Flush>(&*other)) {
            if (!stopping)
                queue_.post(std::move(flush->done));
        }
        lock.lock();
    }
}

} // namespace kova::sqlite
