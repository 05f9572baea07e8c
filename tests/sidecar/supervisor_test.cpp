#include "sidecar/supervisor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "fast_timing.hpp"
#include "support/test_support.hpp"

namespace zorvi::sidecar {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::LogCapture;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

class SupervisorTest : public ::testing::Test {
  protected:
    explicit SupervisorTest(Timing timing = fast_timing())
        : m_backend_env("ZORVI_BACKEND_PATH", m_dir.fake_backend().string()),
          m_manager(std::make_shared<Guarded<SidecarManager>>(
              SidecarManager::Options{.resource_dir = m_dir.path(), .timing = timing})),
          m_supervisor(std::make_unique<Supervisor>(m_manager, m_events)) {
        m_manager->lock()->app_dir = m_dir.path();
        m_dir.write("config/config.yaml", fmt::format("web:\n  port: {}\n", testing::free_port()));
    }
    ~SupervisorTest() override {
        m_supervisor->stop_backend();
        m_supervisor.reset();
    }

    // Launch and first readiness wait, as the start-up sequence does them.
    void launch_ready() {
        auto manager = m_manager->lock();
        ASSERT_TRUE(manager->spawn().has_value());
        ASSERT_TRUE(manager->wait_until_ready(10s).has_value());
    }

    std::vector<Json> payloads(const std::string& name) const { return m_events.payloads(name); }

    std::size_t starts() const {
        std::ifstream in(m_dir.path() / "starts.log");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    TempDir m_dir;
    ScopedEnv m_backend_env;
    RecordingSink m_events;
    SharedManager m_manager;
    std::unique_ptr<Supervisor> m_supervisor;
};

TEST_F(SupervisorTest, HealthFailuresAreCountedAndRecoveryReported) {
    LogCapture log;
    const auto fail_flag = m_dir.path() / "failing";
    ScopedEnv fail_file("FAKE_FAIL_FILE", fail_flag.string());
    launch_ready();
    m_supervisor->start_monitoring(true);

    // The first poll of a launch always reports the connection.
    ASSERT_TRUE(wait_until([&] { return payloads("backend-status").size() == 1; }));
    EXPECT_EQ(payloads("backend-status")[0], "connected");

    std::ofstream(fail_flag) << "";
    ASSERT_TRUE(wait_until([&] { return payloads("backend-unhealthy").size() == 2; }));
    std::filesystem::remove(fail_flag);
    ASSERT_TRUE(wait_until([&] { return payloads("backend-status").size() == 3; }));

    EXPECT_EQ(payloads("backend-status"),
              (std::vector<Json>{"connected", "disconnected", "connected"}));
    EXPECT_EQ(payloads("backend-unhealthy"), (std::vector<Json>{3, 4}));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(log.has(spdlog::level::warn, fmt::format("後端健康檢查失敗 (連續 {} 次)", n)))
            << n;
    }
    EXPECT_TRUE(log.has(spdlog::level::err, "後端連續 3 次健康檢查失敗"));
    EXPECT_FALSE(log.any_contains("後端連續 2 次健康檢查失敗"));
    EXPECT_TRUE(log.has(spdlog::level::info, "後端健康檢查成功，已連線"));
}

TEST_F(SupervisorTest, CrashLoopStopsAfterThreeRestarts) {
    LogCapture log;
    ScopedEnv exit_after("FAKE_EXIT_AFTER", "0.3");
    ScopedEnv start_log("FAKE_START_LOG", (m_dir.path() / "starts.log").string());
    launch_ready();
    m_supervisor->start_monitoring(true);

    ASSERT_TRUE(wait_until([&] { return !payloads("backend-crashed").empty(); }, 30s));
    EXPECT_EQ(payloads("backend-restarting"), (std::vector<Json>{1, 2, 3}));
    EXPECT_EQ(payloads("backend-crashed"), (std::vector<Json>{"已達最大重啟次數"}));
    EXPECT_TRUE(log.has(spdlog::level::err, "後端已達最大重啟次數 (3), 停止重啟"));
    EXPECT_TRUE(log.any_contains("後端程序已退出: exit code: 3"));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(log.has(spdlog::level::info, fmt::format("自動重啟後端 ({}/3)", n)));
    }
    // Port waits double with each attempt.
    for (const auto& [attempt, wait] : {std::pair{1, 1}, {2, 2}, {3, 4}}) {
        EXPECT_TRUE(log.any_contains(fmt::format("釋放 (最多 {}s)...", wait))) << attempt;
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(starts(), 4U);
    EXPECT_EQ(payloads("backend-restarting").size(), 3U);
}

// A backend that crashed leaves a child holding its listening socket, in the
// session it created: the child goes with it, and the restart has its port.
TEST_F(SupervisorTest, ChildOfACrashedBackendIsEndedAndThePortComesBack) {
    LogCapture log;
    {
        // Only the first backend exits, leaving a process of its own on its port.
        ScopedEnv exit_after("FAKE_EXIT_AFTER", "0.5");
        ScopedEnv grandchild("FAKE_GRANDCHILD", "holds-port");
        launch_ready();
    }
    // Written before the announcement, so it is there once the backend is ready.
    std::ifstream in(m_dir.path() / "grandchild.pid");
    std::uint32_t holder = 0;
    ASSERT_TRUE(in >> holder);
    const std::unique_ptr<void, std::function<void(void*)>> end_holder(
        &holder, [holder](void*) { platform::kill_process_tree(holder); });
    const std::string token = m_manager->lock()->current_token;

    const std::uint16_t old_port = m_manager->lock()->port();
    m_supervisor->start_monitoring(true);
    // The next launch has announced its port.
    ASSERT_TRUE(wait_until(
        [&] {
            auto manager = m_manager->lock();
            return manager->current_token != token && manager->port() != 0;
        },
        30s));

    EXPECT_EQ(m_manager->lock()->port(), old_port);
    EXPECT_EQ(payloads("backend-restarting"), (std::vector<Json>{1}));
    EXPECT_FALSE(platform::process_start_time(holder).has_value());
    EXPECT_FALSE(log.any_contains("不是本應用的後端"));
    // Nothing of the crashed launch is left.
    EXPECT_TRUE(
        platform::processes_with_environment("ZORVI_SIDECAR_INSTANCE_TOKEN=" + token).empty());
}

TEST_F(SupervisorTest, FailedRestartLaunchEndsTheBurstWithItsError) {
    LogCapture log;
    {
        ScopedEnv exit_after("FAKE_EXIT_AFTER", "0.3");
        launch_ready();
    }
    // The program is gone by the time the watcher tries to start it again.
    const auto missing = m_dir.path() / "removed";
    ScopedEnv gone("ZORVI_BACKEND_PATH", missing.string());
    m_supervisor->start_monitoring(true);

    const std::string error =
        fmt::format("ZORVI_BACKEND_PATH 指定的路徑不存在: {}", missing.string());
    ASSERT_TRUE(wait_until([&] { return !payloads("backend-crashed").empty(); }));
    EXPECT_EQ(payloads("backend-restarting"), (std::vector<Json>{1}));
    EXPECT_EQ(payloads("backend-crashed"), (std::vector<Json>{error}));
    EXPECT_TRUE(log.has(spdlog::level::err, "重啟後端失敗: " + error));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(payloads("backend-restarting").size(), 1U);
}

class LongLivedSupervisorTest : public SupervisorTest {
  protected:
    LongLivedSupervisorTest()
        : SupervisorTest([] {
              Timing t = fast_timing();
              t.burst_reset = 400ms;
              return t;
          }()) {}
};

TEST_F(LongLivedSupervisorTest, BackendThatLivedLongStartsANewBurst) {
    // Each backend lives longer than the burst window, so every restart is attempt 1.
    ScopedEnv exit_after("FAKE_EXIT_AFTER", "0.8");
    launch_ready();
    m_supervisor->start_monitoring(true);
    ASSERT_TRUE(wait_until([&] { return payloads("backend-restarting").size() >= 3; }, 30s));
    for (const auto& attempt : payloads("backend-restarting")) EXPECT_EQ(attempt, 1);
    EXPECT_TRUE(payloads("backend-crashed").empty());
}

TEST_F(SupervisorTest, RestartRetiresTheOldMonitor) {
    launch_ready();
    m_supervisor->start_monitoring(true);
    ASSERT_TRUE(wait_until([&] { return payloads("backend-status").size() == 1; }));
    const auto old_pid = m_manager->lock()->current_identity->pid;

    const auto restarted = m_supervisor->restart_backend();
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(*restarted, "已重新啟動後端程序");
    EXPECT_FALSE(platform::process_start_time(old_pid).has_value());
    // The new health loop's first poll comes one interval after the restart.
    // Holding the lock until the new backend answers (as the start-up sequence
    // does) makes that poll find it ready however long the interpreter takes
    // to start, so any other report could only come from the old pair.
    {
        auto manager = m_manager->lock();
        ASSERT_TRUE(manager->wait_until_ready(10s).has_value());
    }

    // The old watcher saw its child die but must not restart anything.
    ASSERT_TRUE(wait_until([&] { return payloads("backend-status").size() >= 3; }, 30s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(payloads("backend-restarting").empty());
    // Only the new pair reports: one "disconnected" from the command, then "connected" once.
    EXPECT_EQ(payloads("backend-status"),
              (std::vector<Json>{"connected", "disconnected", "connected"}));
}

TEST_F(SupervisorTest, RestartWaitsForABackendWhoseMainThreadEnded) {
    // The main thread has ended (a zombie) while the server threads still hold
    // the listener; the exit watcher holds the child meanwhile.
    ScopedEnv main_exits("FAKE_MAIN_EXITS", "1");
    launch_ready();
    const auto port = m_manager->lock()->port();
    const auto old_pid = m_manager->lock()->current_identity->pid;
    m_supervisor->start_monitoring(true);
    ASSERT_TRUE(wait_until([&] { return !m_manager->lock()->child.has_value(); }));

    ASSERT_TRUE(m_supervisor->restart_backend().has_value());
    // Stopped, reaped and its port free before the new launch picked one.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(old_pid)));
    ASSERT_TRUE(wait_until([&] { return m_manager->lock()->port() != 0; }));
    EXPECT_EQ(m_manager->lock()->port(), port);
}

TEST_F(SupervisorTest, CommandsReportTheirResults) {
    EXPECT_EQ(m_supervisor->get_backend_port(), 8080);
    const auto started = m_supervisor->start_backend();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, "已啟動後端程序");
    EXPECT_EQ(payloads("backend-status"), (std::vector<Json>{"disconnected"}));
    ASSERT_TRUE(wait_until([&] { return m_supervisor->get_backend_port() != 0; }));
    ASSERT_TRUE(wait_until([&] { return m_supervisor->check_backend_health().has_value(); }));
    EXPECT_TRUE(m_supervisor->get_backend_status().healthy);

    EXPECT_EQ(m_supervisor->stop_backend(), "後端已停止");
    EXPECT_EQ(m_supervisor->check_backend_health().error(), "後端尚未就緒");
    EXPECT_FALSE(m_supervisor->get_backend_status().running);

    ScopedEnv missing("ZORVI_BACKEND_PATH", (m_dir.path() / "gone").string());
    const auto failed = m_supervisor->start_backend();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("ZORVI_BACKEND_PATH 指定的路徑不存在: "));
}

// The first readiness wait holds the manager for up to a minute; status and
// port are answered meanwhile from what is known, without waiting for it.
TEST_F(SupervisorTest, StatusIsAnsweredDuringTheReadinessWait) {
    ScopedEnv silent("FAKE_ANNOUNCE", "no");
    std::stop_source cancel;
    std::atomic<bool> waiting = false;
    std::thread startup([&] {
        auto manager = m_manager->lock();
        ASSERT_TRUE(manager->spawn().has_value());
        waiting = true;
        (void)manager->wait_until_ready(60s, cancel.get_token());
    });
    ASSERT_TRUE(wait_until([&] { return waiting.load(); }, 30s));

    std::atomic<bool> answered = false;
    BackendStatus status;
    std::uint16_t port = 1;
    std::thread query([&] {
        status = m_supervisor->get_backend_status();
        port = m_supervisor->get_backend_port();
        answered = true;
    });
    const bool in_time = wait_until([&] { return answered.load(); }, 20s);
    cancel.request_stop();
    query.join();
    startup.join();
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.healthy);
    EXPECT_EQ(status.port, 0);
    EXPECT_EQ(port, 0);
}

TEST_F(SupervisorTest, StopEndsMonitoringWithoutRestart) {
    LogCapture log;
    launch_ready();
    m_supervisor->start_monitoring(true);
    ASSERT_TRUE(wait_until([&] { return payloads("backend-status").size() == 1; }));
    m_supervisor->stop_backend();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(payloads("backend-restarting").empty());
    EXPECT_TRUE(payloads("backend-unhealthy").empty());
    EXPECT_EQ(payloads("backend-status"), (std::vector<Json>{"connected", "disconnected"}));
}

}  // namespace
}  // namespace zorvi::sidecar
