// A fixed set of threads that run queued jobs, with a bounded queue. Writing
// module calls and password checks run here rather than on the HTTP
// threads, so that a slow call holds up no page and no login; a thread
// lives until its job ends, since a program that a call started is tied to
// the thread that started it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanel::host {

class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t maxQueued);
    // Runs every job already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the queue is full or the pool is stopping: the job will not
    // run, and the caller answers for it.
    bool Submit(std::function<void()> job);

    // Lets the queued jobs finish and joins the threads; later Submits fail.
    void Stop();

private:
    void Work();

    std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvanel::host
