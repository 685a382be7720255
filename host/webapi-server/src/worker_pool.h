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
    // Drops every job still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues run; when the pool stops before its turn, dropped runs in its
    // place instead. False when the queue is full or the pool is stopping:
    // neither will run, and the caller answers for the job.
    bool Submit(std::function<void()> run, std::function<void()> dropped);

    // Later Submits fail, and the jobs still queued are dropped (each one's
    // `dropped` runs on the caller's thread); those running go on. A stop
    // waits for no queue of slow jobs.
    void Close();
    // Closes, then waits for the running jobs and joins the threads.
    void Stop();

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;
    };

    void Work();

    std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvanel::host
