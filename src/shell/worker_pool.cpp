/*
 * Runs submitted functions on a fixed set of threads that share one queue under one mutex.
 * Submitting adds at the back and wakes a thread, which takes from the front. The limit counts
 * waiting work only, not work already running.
 */
#include "shell/worker_pool.hpp"

#include "platform/platform.hpp"

namespace zorvi::shell {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit) : m_queue_limit(queue_limit) {
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this](std::stop_token stop) { run(stop); });
}

WorkerPool::~WorkerPool() {
    for (auto& thread : m_threads) thread.request_stop();
    m_wake.notify_all();
    m_threads.clear();
}

bool WorkerPool::submit(std::function<void()> work) {
    {
        std::scoped_lock lock(m_mutex);
        if (m_queue.size() >= m_queue_limit) return false;
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::run(std::stop_token stop) {
    platform::install_signal_stack();
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); })) return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The mutex is released by now, so other threads can take work meanwhile and the work
        // itself may call submit without deadlock.
        work();
    }
}

}  // namespace zorvi::shell
