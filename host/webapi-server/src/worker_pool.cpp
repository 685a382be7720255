#include "worker_pool.h"

namespace orvanel::host {

WorkerPool::WorkerPool(std::size_t threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> run, std::function<void()> dropped) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueued_) {
            return false;
        }
        jobs_.push_back(Job{std::move(run), std::move(dropped)});
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::Close() {
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(jobs_);
    }
    wake_.notify_all();
    // Outside the lock: a job's answer may lead back into the pool.
    for (Job& job : left) {
        if (job.dropped) {
            job.dropped();
        }
    }
}

void WorkerPool::Stop() {
    Close();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void WorkerPool::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // No bound on this wait: an idle worker has nothing to time out,
            // and Stop wakes it.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_ || jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.run();
    }
}

}  // namespace orvanel::host
