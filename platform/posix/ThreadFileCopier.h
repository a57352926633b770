#pragma once

#include "platform/api/FileCopier.h"
#include "platform/api/MainQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kova::posix {

// Copies on one worker thread of its own, so that a large import never holds
// the main loop; results and progress go to the main loop through the queue.
class ThreadFileCopier final : public platform::FileCopier {
  public:
    explicit ThreadFileCopier(platform::MainQueue& queue, double progressSeconds = 0.25);
    // Cancels every copy; waits at most for the block being copied.
    ~ThreadFileCopier() override;
    ThreadFileCopier(const ThreadFileCopier&) = delete;
    ThreadFileCopier& operator=(const ThreadFileCopier&) = delete;

    std::uint64_t copy(Request request) override;
    void cancel(std::uint64_t copy) override;

  private:
    struct Job {
        std::uint64_t id = 0;
        Request request;
    };
    void work();
    void run(Job& job);

    platform::MainQueue& queue_;
    const double progressSeconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::uint64_t nextId_ = 1;
    std::uint64_t running_ = 0;
    std::atomic<bool> cancelRunning_{false};
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace kova::posix
