// A fixed set of threads that runs queued work, with a bound on the queue: a
// page that sends thousands of calls at once gets refusals, not thousands of
// threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorvi::shell {

class WorkerPool {
  public:
    WorkerPool(std::size_t threads, std::size_t queue_limit);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Finishes the work that is running; queued work is dropped.
    ~WorkerPool();

    // Queues `work`; false when the queue is full (nothing is queued then).
    bool submit(std::function<void()> work);

  private:
    void run(std::stop_token stop);

    std::size_t m_queue_limit;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::jthread> m_threads;
};

}  // namespace zorvi::shell
