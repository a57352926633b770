#pragma once

#include "platform/api/MainQueue.h"
#include "platform/api/MetadataStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace kova::sqlite {

// The metadata index in an SQLite database (write-ahead log, prepared
// statements) on one thread of its own, started on the first request. Any
// number of processes may share the file. A database that cannot be used
// (not a database, damaged, of another program or another version of this
// one, or locked for longer than a few seconds) is moved aside as
// "<file>.old" and a new one is made; when not even that works, the index
// lives in memory for this run. Writes asked for before the store goes are
// still made.
class SqliteMetadataStore final : public platform::MetadataStore {
  public:
    // The schema this program writes; a database of any other is replaced.
    static constexpr int schemaVersion = 2;

    // `busyMilliseconds`: how long a statement waits for another process's
    // transaction before the database counts as locked.
    SqliteMetadataStore(platform::MainQueue& queue, std::string databaseFile,
                        int busyMilliseconds = 5000);
    ~SqliteMetadataStore() override;
    SqliteMetadataStore(const SqliteMetadataStore&) = delete;
    SqliteMetadataStore& operator=(const SqliteMetadataStore&) = delete;

    void load(std::string folder, platform::PrepareLoad prepare,
              std::function<void(platform::StoredIndex)> done) override;
    void write(platform::IndexChanges changes) override;
    void whenWritten(std::function<void()> done) override;

    class Database;

  private:
    struct Load {
        std::string folder;
        platform::PrepareLoad prepare;
        std::function<void(platform::StoredIndex)> done;
    };
    struct Flush {
        std::function<void()> done;
    };
    using Job = std::variant<Load, platform::IndexChanges, Flush>;

    void work();

    platform::MainQueue& queue_;
    std::string file_;
    int busyMilliseconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::thread worker_;
    bool stopping_ = false;
};

} // namespace kova::sqlite
