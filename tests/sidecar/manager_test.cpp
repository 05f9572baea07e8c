/*
 * Drives a SidecarManager against a scripted fake backend that runs as a real process, and checks
 * launch, port announcement, health answers, log relaying, shutdown and status. The usual path is
 * to set FAKE_ variables, call spawn, wait for the port or for readiness, then look at the
 * manager's public fields or the captured log. The variables have to be in place before spawn,
 * because a process receives its environment when it starts. The tests at the end build their own
 * managers or start a separate host process, since they depend on which folder or which host a
 * backend belongs to.
 */
#include "sidecar/manager.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "fast_timing.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/output_relay.hpp"
#include "support/test_support.hpp"

namespace zorvi::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// A manager whose backend is a fresh copy of the fake, with its files in a temporary folder.
class ManagerTest : public ::testing::Test {
  protected:
    // The configuration is written after the manager is built, which is early enough because the
    // tests call spawn later. It names a port that was free a moment ago, so a launch does not
    // depend on 8080 being free on the machine.
    ManagerTest()
        : m_backend_env("ZORVI_BACKEND_PATH", m_dir.fake_backend().string()),
          m_manager(
              SidecarManager::Options{.resource_dir = m_dir.path(), .timing = fast_timing()}) {
        m_manager.app_dir = m_dir.path();
        m_dir.write("config/config.yaml", fmt::format("web:\n  port: {}\n", testing::free_port()));
    }
    // Runs even when an ASSERT has left the test body early, so a failed test does not keep its
    // backend. Tests that call stop themselves get a second call here, so stop must accept being
    // repeated.
    ~ManagerTest() override { m_manager.stop(); }

    // Empty while the file is missing or does not yet begin with a number. The fake's descendant
    // starts on its own schedule, so callers poll this before they use the value.
    std::optional<std::uint32_t> grandchild_pid() const {
        std::ifstream in(m_dir.path() / "grandchild.pid");
        std::uint32_t pid = 0;
        if (in >> pid) return pid;
        return std::nullopt;
    }

    // The order of these three members matters. The initialisers of the other two read m_dir, so
    // it comes first; destruction runs in reverse, so the manager goes before the environment
    // override and the folder its backend runs from.
    TempDir m_dir;
    ScopedEnv m_backend_env;
    SidecarManager m_manager;
};

TEST_F(ManagerTest, SpawnHandsOutTokenAndLearnsThePort) {
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.expected_fingerprint.has_value());
    // The fingerprint is a 16-character value derived from the launch token, which itself has 64
    // characters (see StatusFollowsTheProcess). Health answers carry the fingerprint, and the last
    // check of this test compares the two.
    EXPECT_EQ(m_manager.expected_fingerprint->size(), 16U);
    ASSERT_TRUE(m_manager.current_identity.has_value());
    EXPECT_TRUE(m_manager.current_identity->started_at.has_value());
    EXPECT_EQ(m_manager.tracked_identities.size(), 1U);
    EXPECT_EQ(m_manager.backend_image_names, std::vector<std::string>{"fake_backend.py"});

    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    EXPECT_NE(m_manager.port(), 0);
    const auto health = m_manager.check_health();
    ASSERT_TRUE(health.has_value()) << health.error();
    EXPECT_EQ(health->status, "ok");
    EXPECT_EQ(health->version, "fake-1");
    EXPECT_EQ(health->instance_fingerprint, m_manager.expected_fingerprint);
}

TEST_F(ManagerTest, BackendSeesTheHostEnvironment) {
    // Read through the same function that has its own tests in ports_test.cpp, so the expected
    // number comes from the file the fixture wrote and is not repeated here.
    const auto config_port = read_config_port(m_dir.path());
    ScopedEnv stdout_lines("FAKE_STDOUT", "env BACKEND_PORT seen");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    // The fake binds the requested port when it is free, so the announced one is it.
    EXPECT_EQ(m_manager.port(), config_port);
}

TEST_F(ManagerTest, OnlyTheFirstAnnouncementCountsAndOutputIsMasked) {
    LogCapture log;
    ScopedEnv announce("FAKE_ANNOUNCE", "twice");
    // The doubled backslash puts a backslash and an n into the variable, not a line break; the
    // fake's output still arrives as separate log entries. The last line has a space after the
    // equals sign, so it is not taken as an announcement and is relayed like ordinary output.
    ScopedEnv out("FAKE_STDOUT",
                  "ready\\n管理員帳號 admin 臨時密碼： abc123 請登入\\nZORVI_ACTUAL_PORT= 1234");
    ScopedEnv err("FAKE_STDERR", "auth Bearer sk-live-1 failed");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    EXPECT_NE(m_manager.port(), 9);
    // Standard output and standard error travel through separate pipes, so neither says anything
    // about the progress of the other. Waiting for the last line of each gives the EXPECT_FALSE
    // checks below their meaning: on a log that is still empty they would pass for nothing.
    ASSERT_TRUE(wait_until([&] { return log.any_contains("[backend:stderr]"); }));
    ASSERT_TRUE(wait_until([&] { return log.any_contains("ZORVI_ACTUAL_PORT= 1234"); }));
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] ready"));
    EXPECT_TRUE(
        log.has(spdlog::level::info, "[backend:stdout] 管理員帳號 admin 臨時密碼：[已遮蔽]"));
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] ZORVI_ACTUAL_PORT= 1234"));
    EXPECT_TRUE(log.has(spdlog::level::warn, "[backend:stderr] auth Bearer [已遮蔽] failed"));
    EXPECT_FALSE(log.any_contains("abc123"));
    EXPECT_FALSE(log.any_contains("sk-live-1"));
    // The second announcement must neither replace the port, which is why port() is compared with
    // 9 above, nor show up in the log.
    EXPECT_FALSE(log.any_contains("ZORVI_ACTUAL_PORT=9"));
}

TEST_F(ManagerTest, UnreadableLineIsRelayedWithReplacementsAndRelayingGoesOn) {
    LogCapture log;
    // 1 MiB after a broken line: far more than a pipe holds. The fake only
    // starts answering health after writing it all.
    ScopedEnv flood("FAKE_FLOOD", std::to_string(1 << 20));
    ASSERT_TRUE(m_manager.spawn().has_value());
    // Readiness is itself the proof that relaying goes on. If reading stopped at the broken line,
    // the pipe would fill, the fake would block in its write, and no health answer would come
    // within the 15 seconds.
    ASSERT_TRUE(m_manager.wait_until_ready(15s).has_value());
    ASSERT_TRUE(wait_until([&] { return log.any_contains("after the flood"); }));
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] broken \uFFFD\uFFFD line"));
}

TEST_F(ManagerTest, BrokenByteBeforeTheAnnouncementLeavesTheAnnouncementCounting) {
    LogCapture log;
    ScopedEnv broken("FAKE_BROKEN_FIRST", "1");
    ASSERT_TRUE(m_manager.spawn().has_value());
    // The port is learned from the same stream that carries the broken line. A reader that gave up
    // on the invalid bytes would never see the announcement, and this wait would run out.
    const auto ready = m_manager.wait_until_ready(10s);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_NE(m_manager.port(), 0);
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] starting \uFFFD\uFFFD up"));
}

TEST_F(ManagerTest, TheLaunchsOwnTokenNeverReachesTheLog) {
    LogCapture log;
    ScopedEnv echo("FAKE_ECHO_TOKEN", "1");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    // These words can be waited for because masking replaces the token and keeps the text around
    // it. The exact line checked next shows both halves.
    ASSERT_TRUE(wait_until([&] { return log.any_contains("instance token"); }));
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] instance token [已遮蔽] in use"));
}

// The most memory this process has held since the last reset_peak_memory, in KiB.
long peak_memory_kib() {
    // Takes the number from the line that starts with VmHWM:, whose six characters substr removes.
    // std::stol skips the blanks in front and stops at the unit, so "VmHWM:   20480 kB" gives
    // 20480. The result is -1 when there is no such line.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}
void reset_peak_memory() {
    // Sets the recorded peak back to the memory in use now. Without it, a high peak left by an
    // earlier test in this process could hide the growth that the caller wants to measure.
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(ManagerTest, LongLineIsCutAndHoldsNoMoreThanItsLimit) {
    LogCapture log;
    // 40 << 20 is 41943040 bytes, or 40 MiB, while the growth allowed below is 16 * 1024 KiB, or
    // 16 MiB. A relay that collected the whole line before cutting it would go past that bound,
    // and the slack leaves room for other allocations.
    ScopedEnv long_line("FAKE_LONG_LINE", std::to_string(40 << 20));
    reset_peak_memory();
    const long before = peak_memory_kib();
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(15s).has_value());
    ASSERT_TRUE(wait_until([&] { return log.any_contains("after the long line"); }));

    // The exact entry expected: the prefix, kDefaultMaxLine characters of the line, then the
    // marker. The rest of the long line is dropped and not logged as further pieces, and the next
    // line starts an entry of its own.
    const std::string cut = std::string("[backend:stdout] ") +
                            std::string(LineRelay::kDefaultMaxLine, 'x') +
                            std::string(LineRelay::kCutMarker);
    EXPECT_TRUE(log.has(spdlog::level::info, cut));
    EXPECT_TRUE(log.has(spdlog::level::info, "[backend:stdout] after the long line"));
    // 40 MiB went through the relay; it never held more than one line's limit.
    EXPECT_LT(peak_memory_kib() - before, 16 * 1024);
}

TEST_F(ManagerTest, HealthAnswerIsReadOnlyUpToItsLimit) {
    ScopedEnv huge("FAKE_HEALTH", "huge");
    ASSERT_TRUE(m_manager.spawn().has_value());
    // Waits for the port and not for readiness, because the oversized answer makes check_health
    // fail, so this backend would not count as ready.
    ASSERT_TRUE(wait_until([&] { return m_manager.port() != 0; }));
    reset_peak_memory();
    const long before = peak_memory_kib();

    // A valid answer with the right fingerprint, only far too long.
    const auto health = m_manager.check_health();
    ASSERT_FALSE(health.has_value());
    EXPECT_EQ(health.error(),
              fmt::format("解析健康回應失敗：answer longer than {} bytes", kHealthBodyLimit));
    EXPECT_LT(peak_memory_kib() - before, 16 * 1024);
    // The status alone is still read.
    auto client = make_health_client(5s);
    // probe_health treats the same answer differently from check_health: it succeeds, keeps the
    // status and marks the body as too large. Code that needs just the status can therefore still
    // use it, while check_health needs the body's fields and has to report an error.
    ASSERT_TRUE(client.has_value());
    const auto probe = m_manager.probe_health(*client);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->status, 200);
    EXPECT_TRUE(probe->body_too_large);
    EXPECT_LE(probe->body.size(), kHealthBodyLimit);
}

TEST_F(ManagerTest, ReadinessWaitEndsWhenCancelled) {
    // Announces its port, then never answers a health request.
    ScopedEnv hang("FAKE_HEALTH", "hang");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(wait_until([&] { return m_manager.port() != 0; }));
    // Declared before the thread that uses it, so it is destroyed after the jthread has joined.
    // The stop comes after 300 ms against a wait of 60 s, and the distinct error value shows that
    // the wait ended by cancellation and not by timeout.
    std::stop_source quit;
    std::jthread quitter([&] {
        std::this_thread::sleep_for(300ms);
        quit.request_stop();
    });
    const auto ready = m_manager.wait_until_ready(60s, quit.get_token());
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(ready.error(), kReadinessCancelled);
}

TEST_F(ManagerTest, StopAlsoEndsWhatLeftTheProcessTree) {
    // A sleeper whose parent exited at once: its parent is no longer the
    // backend, but it is still in the backend's process group and session.
    ScopedEnv grandchild("FAKE_GRANDCHILD", "orphan");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    ASSERT_TRUE(wait_until([&] { return grandchild_pid().has_value(); }));
    const auto orphan = *grandchild_pid();
    // A scope guard: the deleter runs on every way out of the test, a failed ASSERT included, so
    // the sleeper does not outlive it. The address of m_manager is there because unique_ptr skips
    // its deleter for a null pointer; the lambda ignores the argument.
    const std::unique_ptr<void, std::function<void(void*)>> end_orphan(
        &m_manager, [orphan](void*) { platform::kill_process(orphan); });
    ASSERT_TRUE(platform::process_start_time(orphan).has_value());

    m_manager.stop();
    // Checked once, without polling: for a process still in the backend's group and session, stop
    // may return only after it has ended.
    EXPECT_FALSE(platform::process_start_time(orphan).has_value());
}

TEST_F(ManagerTest, StopEndsADescendantThatLeftTheSession) {
    // Its parent called setsid and exited: it is in neither the backend's
    // tree, nor its group, nor its session.
    ScopedEnv grandchild("FAKE_GRANDCHILD", "escape");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    ASSERT_TRUE(wait_until([&] { return grandchild_pid().has_value(); }));
    const auto escaped = *grandchild_pid();
    const std::unique_ptr<void, std::function<void(void*)>> end_escaped(
        &m_manager, [escaped](void*) { platform::kill_process(escaped); });
    ASSERT_TRUE(platform::process_start_time(escaped).has_value());
    // Confirms the setup before stop is tried. With a session id different from the backend's, the
    // process cannot be found through the backend's session, so stop has to know it by other
    // means.
    ASSERT_NE(::getsid(static_cast<pid_t>(escaped)),
              ::getsid(static_cast<pid_t>(m_manager.child->pid())));

    m_manager.stop();
    // Polled, unlike the orphan's check in the test above, so the process may take a moment to
    // disappear after stop has returned.
    EXPECT_TRUE(wait_until([&] { return !platform::process_start_time(escaped).has_value(); }));
}

TEST_F(ManagerTest, WrongFingerprintNeverBecomesReady) {
    ScopedEnv fingerprint("FAKE_FINGERPRINT", "wrong");
    ASSERT_TRUE(m_manager.spawn().has_value());
    // However long the interpreter takes to start, the wait then sees answers.
    ASSERT_TRUE(wait_until([&] { return m_manager.port() != 0; }));
    // The message gives whole seconds, so 1500 ms appears as 1. It says only that time ran out;
    // the direct check_health call below gives the reason, a fingerprint that does not match.
    const auto ready = m_manager.wait_until_ready(1500ms);
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(ready.error(), "等待後端就緒超時 (1秒)");
    EXPECT_EQ(m_manager.check_health().error(), "後端執行個體指紋不符");
}

TEST_F(ManagerTest, HealthErrorsAreReportedByKind) {
    ScopedEnv health("FAKE_HEALTH", "500");
    ASSERT_TRUE(m_manager.spawn().has_value());
    EXPECT_EQ(m_manager.check_health().error(), "後端尚未就緒");  // before the announcement
    ASSERT_TRUE(wait_until([&] { return m_manager.port() != 0; }));
    EXPECT_EQ(m_manager.check_health().error(), "後端狀態異常: HTTP 500 Internal Server Error");
    // The flag alone is enough to change the answer. The backend still runs and its port is known,
    // yet check_health reports "not ready" again in place of the HTTP 500 it reported a moment
    // ago.
    m_manager.stopping = true;
    EXPECT_EQ(m_manager.check_health().error(), "後端尚未就緒");
}

TEST_F(ManagerTest, HealthTimeoutIsATransportFailure) {
    ScopedEnv health("FAKE_HEALTH", "hang");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(wait_until([&] { return m_manager.port() != 0; }));
    // The port is known and the fake accepts its role but sends no answer, so the request ends by
    // the client's time limit. Such an end carries the connection-failure prefix, not the one for
    // an unexpected HTTP status.
    const auto result = m_manager.check_health();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("健康檢查連線失敗: ")) << result.error();
}

TEST_F(ManagerTest, FailedStartKeepsThePreviousLaunch) {
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    // Port cell, fingerprint and pid are noted before the failing spawn. A launch that does not
    // start must leave them untouched, because the earlier backend is still running and the
    // manager must go on reaching and stopping it.
    const auto cell = m_manager.announced_port;
    const auto fingerprint = m_manager.expected_fingerprint;
    const auto pid = m_manager.child->pid();

    // Exists but cannot be executed.
    const auto not_executable = m_dir.write("not-executable", "data");
    ScopedEnv override_path("ZORVI_BACKEND_PATH", not_executable.string());
    const auto result = m_manager.spawn();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("啟動後端程序失敗：")) << result.error();
    EXPECT_EQ(m_manager.announced_port, cell);
    EXPECT_EQ(m_manager.expected_fingerprint, fingerprint);
    ASSERT_TRUE(m_manager.child.has_value());
    EXPECT_EQ(m_manager.child->pid(), pid);
}

TEST_F(ManagerTest, MissingOverrideIsReportedWithoutStarting) {
    ScopedEnv override_path("ZORVI_BACKEND_PATH", (m_dir.path() / "missing").string());
    const auto result = m_manager.spawn();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), fmt::format("ZORVI_BACKEND_PATH 指定的路徑不存在: {}",
                                          (m_dir.path() / "missing").string()));
    EXPECT_FALSE(m_manager.child.has_value());
    // 8080 is what port() gives when there has been no launch, even though the configuration names
    // another port. After a successful spawn the tests wait for the value to leave 0, which is the
    // state before the announcement.
    EXPECT_EQ(m_manager.port(), 8080);
}

TEST_F(ManagerTest, StopLeavesNothingOfOursRunning) {
    LogCapture log;
    ScopedEnv grandchild("FAKE_GRANDCHILD", "1");
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    ASSERT_TRUE(wait_until([&] { return grandchild_pid().has_value(); }));
    // Both values are taken before stop, which empties child; the checks below need them to look
    // for the process and the port from outside the manager.
    const auto backend = m_manager.child->pid();
    const auto port = m_manager.port();

    m_manager.stop();
    EXPECT_TRUE(m_manager.stopping);
    EXPECT_FALSE(m_manager.child.has_value());
    EXPECT_TRUE(m_manager.tracked_identities.empty());
    EXPECT_FALSE(platform::process_start_time(backend).has_value());
    EXPECT_TRUE(
        wait_until([&] { return !platform::process_start_time(*grandchild_pid()).has_value(); }));
    EXPECT_TRUE(platform::port_is_free(port));
    EXPECT_TRUE(log.has(spdlog::level::info,
                        fmt::format("正在優雅停止監控中的後端程序 (PID: {})", backend)));
    // The count covers the one tracked backend. Its descendant is ended too, as the check above
    // shows, but does not add to the number.
    EXPECT_TRUE(log.has(spdlog::level::info,
                        fmt::format("後端程序已停止（清理了 1 個 PID + port {} 佔用者）", port)));
    EXPECT_EQ(m_manager.check_health().error(), "後端尚未就緒");
}

TEST_F(ManagerTest, StatusFollowsTheProcess) {
    auto status = m_manager.backend_status();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.port, 8080);
    ASSERT_TRUE(m_manager.spawn().has_value());
    ASSERT_TRUE(m_manager.wait_until_ready(10s).has_value());
    status = m_manager.backend_status();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.healthy);
    EXPECT_EQ(status.version, "fake-1");
    // The pages get the token whose fingerprint the backend on the port answered.
    ASSERT_TRUE(status.desktop_token.has_value());
    EXPECT_EQ(status.desktop_token->size(), 64U);
    EXPECT_EQ(instance_fingerprint(*status.desktop_token), m_manager.expected_fingerprint);
    EXPECT_EQ(to_json(status)["desktop_token"], *status.desktop_token);

    // While a watcher holds the child, the recorded identity decides.
    auto child = std::exchange(m_manager.child, std::nullopt);
    EXPECT_TRUE(m_manager.backend_status().running);
    // The wait that follows the kill collects the exit status, so no entry for that pid is left in
    // the process table when the status is read again.
    platform::kill_process_tree(child->pid());
    (void)child->wait();
    status = m_manager.backend_status();
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.healthy);
    EXPECT_EQ(status.version, std::nullopt);
    EXPECT_EQ(status.desktop_token, std::nullopt);
    EXPECT_TRUE(to_json(status)["desktop_token"].is_null());
}

TEST_F(ManagerTest, LegacyCredentialsFileIsRemovedOnce) {
    EXPECT_FALSE(m_manager.cleanup_legacy_credentials().has_value());
    m_dir.write("data/ADMIN_PASSWORD.txt", "admin:secret");
    const auto notice = m_manager.cleanup_legacy_credentials();
    ASSERT_TRUE(notice.has_value());
    // The name is the part of "admin:secret" before the colon. The notice goes out as JSON, so the
    // password must not be in it; comparing the whole text would also reveal an extra field.
    EXPECT_EQ(to_json(*notice).dump(),
              R"({"legacy_detected":true,"file_removed":true,"username":"admin"})");
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "data" / "ADMIN_PASSWORD.txt"));
    EXPECT_FALSE(m_manager.cleanup_legacy_credentials().has_value());
}

TEST_F(ManagerTest, UndeletableCredentialsFileIsReportedAsStillThere) {
    LogCapture log;
    // A non-empty folder under the file's name cannot be removed as a file.
    m_dir.write("data/ADMIN_PASSWORD.txt/keep", "x");
    const auto notice = m_manager.cleanup_legacy_credentials();
    // Finding the file is enough to produce a notice. Whether it could be deleted is told by
    // file_removed, so a failed removal still reaches the user interface as a detection.
    ASSERT_TRUE(notice.has_value());
    EXPECT_FALSE(notice->file_removed);
    EXPECT_TRUE(log.any_contains("清理舊版管理員帳密檔案失敗："));
}

TEST(DevelopmentMode, MainPyRunsWithPythonAndItsImageNames) {
    TempDir dir;
    ScopedEnv unset("ZORVI_BACKEND_PATH", std::nullopt);
    std::filesystem::copy_file(dir.fake_backend(), dir.path() / "main.py");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        // Three levels up from this resource folder is two levels above dir, where there is no
        // copy of main.py. The script is therefore found through the current folder set just
        // above, which is why the test has to change it. The inner block destroys the manager
        // before the old folder is restored.
        SidecarManager manager(
            SidecarManager::Options{.resource_dir = dir.path() / "res", .timing = fast_timing()});
        ASSERT_TRUE(manager.spawn().has_value());
        EXPECT_EQ(manager.backend_image_names, platform::python_image_names());
        EXPECT_TRUE(manager.wait_until_ready(10s).has_value());
        manager.stop();
    }
    std::filesystem::current_path(cwd);
}

// A backend keeps its files in the folder it runs in when the host hands it
// an empty ZORVI_APP_DIR; the host reads them there, wherever it runs itself.
TEST(BackendFiles, AreReadFromTheFolderTheBackendRunsIn) {
    TempDir dir;
    ScopedEnv unset("ZORVI_BACKEND_PATH", std::nullopt);
    // Development mode also finds <resource>/../../../main.py.
    const auto resources = dir.path() / "a" / "b" / "c";
    // Three steps up from a/b/c lead back to dir, so the backend runs in dir while the test
    // process stays in its own folder. The configuration and the PID file both have to be looked
    // for in dir.
    std::filesystem::create_directories(resources);
    std::filesystem::copy_file(dir.fake_backend(), dir.path() / "main.py");
    const auto port = testing::free_port();
    dir.write("config/config.yaml", fmt::format("web:\n  port: {}\n", port));
    ScopedEnv pid_file("FAKE_PIDFILE", "1");
    const SidecarManager::Options options{.resource_dir = resources, .timing = fast_timing()};

    // The configured port is asked for, so the backend listens on it.
    SidecarManager first(options);
    ASSERT_TRUE(first.spawn().has_value());
    ASSERT_TRUE(first.wait_until_ready(10s).has_value());
    EXPECT_EQ(first.port(), port);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir.path() / "data" / ".pid"); }));
    const auto leftover = first.child->pid();

    // A host that lost track of it recognises it by its PID file and takes the port back.
    SidecarManager second(options);
    // Both managers live in this one process, so the host recorded for the leftover is the caller
    // itself. That is why it may be ended here, while the next test needs a separate host process
    // to show the opposite.
    ASSERT_TRUE(second.spawn().has_value());
    ASSERT_TRUE(second.wait_until_ready(10s).has_value());
    EXPECT_EQ(second.port(), port);
    EXPECT_FALSE(platform::process_start_time(leftover).has_value());
    second.stop();
    first.stop();
}

// Two hosts with data folders of their own may share one backend folder: the
// backend that the other, live host runs is recorded in the shared PID file,
// yet it is that host's, not a leftover.
TEST(BackendFiles, ABackendOfAnotherLiveHostIsNotALeftover) {
    LogCapture log;
    TempDir dir;
    ScopedEnv unset("ZORVI_BACKEND_PATH", std::nullopt);
    std::filesystem::copy_file(dir.fake_backend(), dir.path() / "main.py");
    const auto port = testing::free_port();
    dir.write("config/config.yaml", fmt::format("web:\n  port: {}\n", port));
    ScopedEnv pid_file("FAKE_PIDFILE", "1");

    auto other_host = platform::spawn({
        .program = ZORVI_HOST_STUB,
        .working_directory = dir.path(),
        .pipe_stdout = true,
    });
    ASSERT_TRUE(other_host.has_value()) << other_host.error();
    // Ends the other host together with the backend it started, on every way out. The test expects
    // that backend to survive our manager, so nothing else here would end it.
    const std::unique_ptr<void, std::function<void(void*)>> end_other(
        &other_host, [&](void*) { platform::kill_session_tree(other_host->pid()); });
    const platform::UniqueFd out = other_host->take_stdout();
    // The host prints its backend's pid as its first line. Reading one byte at a time stops
    // exactly at the line break, or at end of file if the host exits early. An empty line converts
    // to 0, which the assertion below turns into a clear message.
    std::string line;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    const auto theirs = static_cast<platform::Pid>(std::strtoul(line.c_str(), nullptr, 10));
    ASSERT_NE(theirs, 0U) << "the other host did not start its backend";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir.path() / "data" / ".pid"); }));

    SidecarManager ours(SidecarManager::Options{.resource_dir = dir.path() / "a" / "b" / "c",
                                                .timing = fast_timing()});
    // The folders must exist before spawn: on disk, a path such as a/b/c/../../../main.py resolves
    // only when a, b and c are there.
    std::filesystem::create_directories(dir.path() / "a" / "b" / "c");
    ASSERT_TRUE(ours.spawn().has_value());
    ASSERT_TRUE(ours.wait_until_ready(10s).has_value());
    EXPECT_NE(ours.port(), port);
    EXPECT_TRUE(platform::process_start_time(theirs).has_value());
    EXPECT_TRUE(log.any_contains(fmt::format("的後端 PID {} 由執行中的主程式 PID {} 監管，不終止",
                                             theirs, other_host->pid())));
    ours.stop();
    // Checked a second time after stop, because stop also clears whoever holds its port. That
    // cleanup must not extend to the other host's backend on the configured port.
    EXPECT_TRUE(platform::process_start_time(theirs).has_value());
}

// The host may die without a chance to stop anything; the backend it started
// must not outlive it (it watches the pid the host hands it).
TEST(HostDeath, BackendEndsWhenTheHostIsKilled) {
    TempDir dir;
    dir.write("config/config.yaml", fmt::format("web:\n  port: {}\n", testing::free_port()));
    auto host = platform::spawn({
        .program = ZORVI_HOST_STUB,
        .working_directory = dir.path(),
        .extra_environment = {{"ZORVI_BACKEND_PATH", dir.fake_backend().string()}},
        .pipe_stdout = true,
    });
    ASSERT_TRUE(host.has_value()) << host.error();
    const platform::UniqueFd out = host->take_stdout();
    std::string line;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    const auto backend = static_cast<platform::Pid>(std::strtoul(line.c_str(), nullptr, 10));
    ASSERT_NE(backend, 0U) << "the host did not start the backend";
    ASSERT_TRUE(platform::process_start_time(backend).has_value());

    // SIGKILL cannot be caught, so the host gets no chance to run its own shutdown. If the backend
    // ends now, it did so by itself.
    ASSERT_EQ(::kill(static_cast<pid_t>(host->pid()), SIGKILL), 0);
    // Collects the killed host, so that its pid no longer belongs to a process, and confirms that
    // the signal was the cause of its end.
    EXPECT_EQ(host->wait()->signal, SIGKILL);
    // The backend needs some time to notice the loss, hence up to 5 s. If it is still there after
    // that, the test has failed, and the line below removes it so that it does not stay on the
    // machine.
    const bool ended = wait_until([&] { return !platform::process_start_time(backend); }, 5s);
    EXPECT_TRUE(ended);
    if (!ended) platform::kill_process_tree(backend);
}

}  // namespace
}  // namespace zorvi::sidecar
