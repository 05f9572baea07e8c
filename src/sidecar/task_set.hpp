// Background threads that are all told to stop, and joined, when their owner
// goes away. Finished threads are collected as new ones start.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorvi::sidecar {

class TaskSet {
  public:
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { stop_all(); }

    void spawn(std::function<void(const std::stop_token&)> body) {
        std::scoped_lock lock(m_mutex);
        std::erase_if(m_tasks, [](const Task& task) { return task.done->load(); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread([body = std::move(body), done](const std::stop_token& stop) {
            body(stop);
            done->store(true);
        });
        m_tasks.push_back(Task{std::move(thread), std::move(done)});
    }

    // Asks every task to stop and waits for all of them.
    void stop_all() {
        std::vector<Task> tasks;
        {
            std::scoped_lock lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task.thread.request_stop();
        tasks.clear();
    }

  private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Task> m_tasks;
};

}  // namespace zorvi::sidecar
