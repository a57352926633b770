/*
 * Queues file copies and makes them one at a time on a worker thread that the first request
 * starts. A request waits in the queue until work takes it; run then copies it while posting
 * progress, and at the end one outcome, to the main queue. The mutex guards the queue, the running
 * id and the stop flag; only the cancel flag is read without it, from inside a copy.
 */
#include "platform/posix/ThreadFileCopier.h"

#include <chrono>

namespace kova::posix {

ThreadFileCopier::ThreadFileCopier(platform::MainQueue& queue, double progressSeconds)
    : queue_(queue), progressSeconds_(progressSeconds) {}

ThreadFileCopier::~ThreadFileCopier() {
    // Declared outside the lock, so that the requests and what their callbacks hold are destroyed
    // after the mutex is released.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        cancelRunning_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

std::uint64_t ThreadFileCopier::copy(Request request) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    jobs_.push_back({id, std::move(request)});
    if (!worker_.joinable())
        worker_ = std::thread([this] { work(); });
    wake_.notify_one();
    return id;
}

void ThreadFileCopier::cancel(std::uint64_t copy) {
    std::lock_guard lock(mutex_);
    if (running_ == copy) {
        cancelRunning_ = true;
        return;
    }
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (it->id == copy) {
            // Told on a later turn, as every outcome is.
            queue_.post([done = std::move(it->request.done)] {
                CopyOutcome outcome;
                outcome.state = CopyState::Cancelled;
                done(outcome, {});
            });
            jobs_.erase(it);
            return;
        }
    }
}

void ThreadFileCopier::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = job.id;
        // Cleared under the same lock that sets running_, so a cancel finds the copy either in the
        // queue or running, and one that came too late for the previous copy does not stop this
        // one.
        cancelRunning_ = false;
        lock.unlock();
        run(job);
        lock.lock();
        running_ = 0;
    }
}

void ThreadFileCopier::run(Job& job) {
    using Clock = std::chrono::steady_clock;
    Request& request = job.request;
    Progress progress;
    // Usable once, as it moves the callback out. The progress goes along as it stands at that
    // moment.
    const auto finish = [&](CopyOutcome outcome) {
        queue_.post([done = std::move(request.done), outcome = std::move(outcome), progress] {
            done(outcome, progress);
        });
    };
    const LibraryFile source = openSourceFile(request.source);
    if (!source || !request.folder) {
        finish(CopyOutcome{});
        return;
    }
    progress.total = source.info.st_size;
    const auto report = [&] {
        queue_.post([tell = request.progress, progress] { tell(progress); });
    };
    report();
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(progressSeconds_));
    auto lastReport = Clock::now();
    CopyOutcome outcome = copyIntoFolder(
        source.fd.get(), request.folder->descriptor(), request.candidate, [&](std::int64_t done) {
            progress.done = done;
            if (cancelRunning_)
                return false;
            // With 0.25 s, blocks ending at 0.1, 0.2 and 0.3 s give one report, at 0.3.
            if (const auto now = Clock::now(); now - lastReport >= interval) {
                lastReport = now;
                report();
            }
            return true;
        });
    finish(std::move(outcome));
}

} // namespace kova::posix
