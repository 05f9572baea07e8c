// Supervision of the backend after its launch: the health loop, the exit
// watcher with its bounded automatic restarts, and the backend commands.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "sidecar/events.hpp"
#include "sidecar/guarded.hpp"
#include "sidecar/manager.hpp"
#include "sidecar/task_set.hpp"

namespace zorvi::sidecar {

using SharedManager = std::shared_ptr<Guarded<SidecarManager>>;

class Supervisor {
  public:
    Supervisor(SharedManager manager, EventSink& events);
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;
    // Ends the monitor tasks at once; does not stop the backend.
    ~Supervisor();

    [[nodiscard]] const SharedManager& manager() const { return m_manager; }

    // Starts a health loop and an exit watcher for the current launch; any
    // older pair ends at its next look.
    void start_monitoring(bool initially_connected);

    // The backend commands of the interface.
    std::expected<std::string, std::string> start_backend();
    std::string stop_backend();
    std::expected<std::string, std::string> restart_backend();
    // Both answer at once: while another holds the manager (the first
    // readiness wait does for up to a minute), from the last known status.
    BackendStatus get_backend_status();
    std::uint16_t get_backend_port();
    std::expected<HealthResponse, std::string> check_backend_health();

  private:
    void health_loop(const std::stop_token& stop, std::uint64_t generation, bool connected);
    void exit_watcher(const std::stop_token& stop, std::uint64_t generation);
    // Sleeps unless shutdown begins first; false on shutdown.
    bool pause(const std::stop_token& stop, std::chrono::milliseconds duration);

    SharedManager m_manager;
    std::shared_ptr<KnownStatus> m_known;
    EventSink& m_events;
    Timing m_timing;

    std::mutex m_sleep_mutex;
    std::condition_variable_any m_sleep;
    // Declared last: destroyed (stopped and joined) before the members above.
    TaskSet m_tasks;
};

}  // namespace zorvi::sidecar
