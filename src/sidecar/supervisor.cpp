/*
 * Keeps the backend process under watch and carries out the start, stop and restart commands. A
 * successful start or restart launches two background tasks: one polls health and reports changes
 * as events, the other takes the child process out of the shared manager, waits for its exit and
 * relaunches it after a growing delay, up to a limit. Both work through the locked manager, where
 * a generation number tells an older pair that it has been replaced. They pause without holding
 * that lock, so they check the generation again once they retake it.
 */
#include "sidecar/supervisor.hpp"

#include <algorithm>
#include <chrono>

#include "sidecar/log.hpp"

namespace zorvi::sidecar {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// The known status is fetched once and kept beside the manager, so the two status getters can read
// it while another thread holds the manager's lock.
Supervisor::Supervisor(SharedManager manager, EventSink& events)
    : m_manager(std::move(manager)),
      m_known(m_manager->lock()->known_status()),
      m_events(events),
      m_timing(m_manager->lock()->options().timing) {}

Supervisor::~Supervisor() = default;

bool Supervisor::pause(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::unique_lock lock(m_sleep_mutex);
    // The predicate is always false, so a spurious wake-up goes back to sleep; only the timeout or
    // a stop request ends the wait.
    m_sleep.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void Supervisor::start_monitoring(bool initially_connected) {
    std::uint64_t generation = 0;
    {
        auto manager = m_manager->lock();
        // With the counter at 4, the new pair owns generation 5, and tasks still holding 4 return
        // at their next comparison.
        generation = manager->monitor_generation->fetch_add(1) + 1;
    }
    m_tasks.spawn([this, generation, initially_connected](const std::stop_token& stop) {
        health_loop(stop, generation, initially_connected);
    });
    m_tasks.spawn(
        [this, generation](const std::stop_token& stop) { exit_watcher(stop, generation); });
}

void Supervisor::health_loop(const std::stop_token& stop, std::uint64_t generation,
                             bool connected) {
    auto client = make_health_client(m_timing.health_timeout);
    if (!client) {
        sidecar_log()->error("建立健康檢查連線失敗：{}", client.error());
        return;
    }
    std::uint32_t failures = 0;
    std::optional<std::string> last_fingerprint;
    // The pause comes first, so the first poll happens one interval after the start. The guard
    // taken below is released at the end of each turn, before the next pause.
    while (pause(stop, m_timing.monitor_interval)) {
        auto manager = m_manager->lock();
        if (manager->monitor_generation->load() != generation) return;

        if (manager->expected_fingerprint != last_fingerprint) {
            // A new launch: start counting afresh.
            last_fingerprint = manager->expected_fingerprint;
            connected = false;
            failures = 0;
        }

        bool healthy = false;
        if (manager->expected_fingerprint) {
            // exit_watcher moves the child out of the manager while it waits on it, so an empty
            // `child` does not mean the process is gone; the recorded identity decides then. If
            // neither vouches for a process, no request is sent.
            const bool process_known =
                manager->child.has_value() || manager->current_identity_alive();
            healthy = process_known && manager->check_health(*client).has_value();
        } else {
            healthy = manager->probe_health(*client).has_value();
        }

        if (healthy) {
            // Reports only a change: repeated successes stay silent once `connected` is true.
            if (failures > 0 || !connected) {
                sidecar_log()->info("後端健康檢查成功，已連線");
                m_events.emit("backend-status", "connected");
            }
            connected = true;
            failures = 0;
            continue;
        }
        const std::uint32_t previous = failures;
        failures += 1;
        connected = false;
        sidecar_log()->warn("後端健康檢查失敗 (連續 {} 次)", failures);
        // "disconnected" goes out on the first failure of a streak only. The second is just
        // logged, and from the third on each failure emits "backend-unhealthy" with the running
        // count. This loop restarts nothing.
        if (previous == 0) m_events.emit("backend-status", "disconnected");
        if (failures > 2) {
            sidecar_log()->error("後端連續 {} 次健康檢查失敗", failures);
            m_events.emit("backend-unhealthy", failures);
        }
    }
}

void Supervisor::exit_watcher(const std::stop_token& stop, std::uint64_t generation) {
    auto running_since = Clock::now();
    while (!stop.stop_requested()) {
        std::optional<platform::ChildProcess> child;
        {
            auto manager = m_manager->lock();
            if (manager->monitor_generation->load() != generation || manager->stopping) return;
            // Ownership of the child moves to this thread, so it can be polled without holding the
            // manager's lock.
            child = std::exchange(manager->child, std::nullopt);
        }
        if (!child) {
            if (!pause(stop, m_timing.watcher_idle)) return;
            continue;
        }

        // Poll rather than block, so that shutdown never waits on the backend.
        std::optional<std::expected<platform::ExitStatus, std::string>> outcome;
        while (!outcome) {
            if (auto status = child->try_wait()) {
                outcome = *status;
            } else if (const auto& error = child->wait_error()) {
                outcome = std::unexpected(*error);
            } else if (!pause(stop, std::chrono::milliseconds(50))) {
                return;
            }
        }
        if (!*outcome) {
            sidecar_log()->error("等待後端程序時發生錯誤: {}", outcome->error());
        } else {
            sidecar_log()->warn("後端程序已退出: {}", (*outcome)->to_string());
        }

        auto manager = m_manager->lock();
        // The exit may have been intended: a stop, or a newer launch with its own watcher, must
        // not be answered with another restart.
        if (manager->monitor_generation->load() != generation || manager->stopping) {
            sidecar_log()->info("監控世代已更新或正在退出，不自動重啟");
            return;
        }
        // Whatever the backend started goes with it, so that nothing of it
        // keeps the port from the next launch.
        manager->end_leftovers(manager->current_identity, manager->current_token);
        // Cleared only after end_leftovers, which needs the identity of the process that just
        // ended.
        manager->current_identity.reset();
        manager->known_status()->ended();
        m_events.emit("backend-status", "disconnected");

        // A run longer than `burst_reset` (60 s by default) wipes the count, so only crashes in
        // quick succession use up the allowed restarts.
        if (Clock::now() - running_since > m_timing.burst_reset) manager->restart_count = 0;
        if (manager->restart_count >= manager->max_restarts) {
            sidecar_log()->error("後端已達最大重啟次數 ({}), 停止重啟", manager->max_restarts);
            m_events.emit("backend-crashed", "已達最大重啟次數");
            return;
        }
        manager->restart_count += 1;
        const std::uint32_t attempt = manager->restart_count;
        const std::uint16_t old_port = manager->port();
        // Port, attempt and clean-up context are copied while the lock is held, because the wait
        // below runs without it.
        const CleanupContext context = manager->cleanup_context();
        sidecar_log()->info("自動重啟後端 ({}/{})", attempt, manager->max_restarts);
        m_events.emit("backend-restarting", attempt);
        manager.unlock();

        // With the default base of 2 s, attempts 1, 2 and 3 wait up to 4 - 2 = 2, 4 and 8 s. The
        // count was just incremented, so `attempt - 1` cannot wrap below zero, and the cap of 16
        // keeps the shift within the integer's width.
        const auto wait =
            m_timing.port_wait_base * (1U << std::min<std::uint32_t>(attempt - 1, 16));
        sidecar_log()->info("等待 port {} 釋放 (最多 {}s)...", old_port,
                            std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        const auto deadline = Clock::now() + wait;
        while (!platform::port_is_free(old_port)) {
            if (Clock::now() >= deadline) {
                sidecar_log()->warn("port {} 仍被佔用，嘗試清理本應用的殘留後端", old_port);
                // Tried once, after the deadline; the relaunch goes ahead whether or not anything
                // was killed.
                kill_stale_backend_on_port(old_port, context);
                if (!pause(stop, m_timing.after_stale_kill)) return;
                break;
            }
            if (!pause(stop, m_timing.port_retest)) return;
        }

        running_since = Clock::now();
        auto relocked = m_manager->lock();
        // A stop or a newer launch may have come during the wait, so both conditions are tested
        // again before spawning.
        if (relocked->monitor_generation->load() != generation || relocked->stopping) return;
        if (auto spawned = relocked->spawn(); !spawned) {
            sidecar_log()->error("重啟後端失敗: {}", spawned.error());
            m_events.emit("backend-crashed", spawned.error());
            // A failed relaunch ends this watcher without using the remaining attempts.
            return;
        }
    }
}

std::expected<std::string, std::string> Supervisor::start_backend() {
    {
        auto manager = m_manager->lock();
        m_events.emit("backend-status", "disconnected");
        // Must be cleared before the new watcher runs, since exit_watcher returns as soon as it
        // sees the flag set.
        manager->stopping = false;
        if (auto spawned = manager->spawn(); !spawned) return std::unexpected(spawned.error());
    }
    // Runs after the block has released the manager, because start_monitoring locks it itself. A
    // failed spawn returns earlier and leaves the generation unchanged.
    start_monitoring(false);
    return std::string("已啟動後端程序");
}

std::string Supervisor::stop_backend() {
    auto manager = m_manager->lock();
    m_events.emit("backend-status", "disconnected");
    manager->stop();
    return "後端已停止";
}

std::expected<std::string, std::string> Supervisor::restart_backend() {
    {
        auto manager = m_manager->lock();
        m_events.emit("backend-status", "disconnected");
        // Stop and spawn share one hold of the lock, so no other holder sees the state between
        // them.
        manager->stop();
        manager->stopping = false;
        if (auto spawned = manager->spawn(); !spawned) return std::unexpected(spawned.error());
    }
    start_monitoring(false);
    return std::string("已重新啟動後端程序");
}

BackendStatus Supervisor::get_backend_status() {
    if (auto manager = m_manager->try_lock()) return (*manager)->backend_status();
    return m_known->get();
}

std::uint16_t Supervisor::get_backend_port() {
    if (auto manager = m_manager->try_lock()) return (*manager)->port();
    return m_known->get().port;
}

std::expected<HealthResponse, std::string> Supervisor::check_backend_health() {
    // Unlike the two getters above, this waits for the lock and keeps it during the check.
    return m_manager->lock()->check_health();
}

}  // namespace zorvi::sidecar
