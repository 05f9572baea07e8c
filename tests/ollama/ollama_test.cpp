#include "ollama/ollama.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace zorvi::ollama {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// A fake `ollama` on PATH whose /api/tags answers on a free port.
class OllamaTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so the folder and the port exist before the
    // environment values built from them. The temporary bin folder comes first in PATH and wins
    // over an installed ollama; the old PATH stays behind it for other programs.
    OllamaTest()
        : m_port(testing::free_port()),
          m_path_env("PATH", (m_dir.path() / "bin").string() + ":" +
                                 platform::env("PATH").value_or("/usr/bin:/bin")),
          m_port_env("FAKE_OLLAMA_PORT", std::to_string(m_port)),
          m_manager(
              OllamaManager::Options{.base_url = fmt::format("http://127.0.0.1:{}", m_port)}) {
        // PATH already names this folder, but nothing is looked up there until a test starts a
        // server, so creating it in the body is early enough.
        std::filesystem::create_directories(m_dir.path() / "bin");
        install_as("ollama");
    }
    // Runs before the members are destroyed, so a server left by a failed test is stopped while
    // its folder and environment are still there. The result is dropped because having nothing to
    // stop is normal.
    ~OllamaTest() override { (void)m_manager.stop(); }

    void install_as(const std::string& name) const {
        std::filesystem::copy_file(ZORVI_FAKE_OLLAMA, m_dir.path() / "bin" / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // A process that has ended but is not yet reaped has no start time, so it counts as not
    // running.
    bool running(platform::Pid pid) const { return platform::process_start_time(pid).has_value(); }

    // Keep this order: the constructor's initialisers for the later members read m_dir and m_port.
    TempDir m_dir;
    std::uint16_t m_port;
    ScopedEnv m_path_env;
    ScopedEnv m_port_env;
    OllamaManager m_manager;
};

TEST_F(OllamaTest, StartStatusStop) {
    EXPECT_EQ(m_manager.manage("status"), "stopped");
    EXPECT_EQ(m_manager.manage("start"), "Ollama 已啟動");
    // Keep the pid now, because it is needed after the stop to check that the process has gone.
    const auto tracked = m_manager.tracked();
    ASSERT_TRUE(tracked.has_value());
    // Start may return before the server accepts requests, so its answer is polled for. The second
    // start below then meets a server known to be running.
    EXPECT_TRUE(wait_until([&] { return m_manager.status() == "running"; }));
    EXPECT_EQ(m_manager.manage("start"), "Ollama 已在執行中");

    EXPECT_EQ(m_manager.manage("stop"), "Ollama 已停止");
    EXPECT_TRUE(wait_until([&] { return !running(tracked->pid); }));
    EXPECT_TRUE(wait_until([&] { return m_manager.status() == "stopped"; }));
    // A second stop finds no tracked process, which is reported as an ordinary result and not as
    // an error.
    EXPECT_EQ(m_manager.manage("stop"), "沒有由本應用啟動的 Ollama 實例");
}

TEST_F(OllamaTest, UnknownActionIsRejected) {
    // The rejected action is appended to the message as given, so an empty action leaves the bare
    // prefix with its trailing space.
    EXPECT_EQ(m_manager.manage("restart").error(), "未知操作: restart");
    EXPECT_EQ(m_manager.manage("").error(), "未知操作: ");
}

TEST_F(OllamaTest, ServerStartedElsewhereIsNeverStopped) {
    // Started past the manager, on the same port through the inherited environment: status() sees
    // it, but tracked() has no record of it.
    auto user_server =
        platform::spawn({.program = (m_dir.path() / "bin" / "ollama"), .arguments = {"serve"}});
    ASSERT_TRUE(user_server.has_value());
    EXPECT_TRUE(wait_until([&] { return m_manager.status() == "running"; }));
    EXPECT_EQ(m_manager.manage("stop"), "沒有由本應用啟動的 Ollama 實例");
    EXPECT_TRUE(running(user_server->pid()));
    platform::kill_process_tree(user_server->pid());
}

TEST_F(OllamaTest, ServerThatEndedByItselfIsForgotten) {
    ASSERT_EQ(m_manager.manage("start"), "Ollama 已啟動");
    const auto tracked = m_manager.tracked();
    ASSERT_TRUE(tracked.has_value());
    platform::kill_process_tree(tracked->pid);
    // Asking for the tracked process is enough to notice its end; no stop call is needed to clear
    // the record.
    EXPECT_TRUE(wait_until([&] { return !m_manager.tracked().has_value(); }));
    EXPECT_EQ(m_manager.manage("stop"), "沒有由本應用啟動的 Ollama 實例");
}

TEST_F(OllamaTest, ProcessWithAnotherImageIsNotKilled) {
    // A recorded process whose image is not Ollama's (as after pid reuse) is left alone.
    install_as("model-server");
    OllamaManager manager(
        OllamaManager::Options{.base_url = fmt::format("http://127.0.0.1:{}", m_port),
                               .program = (m_dir.path() / "bin" / "model-server").string()});
    ASSERT_EQ(manager.manage("start"), "Ollama 已啟動");
    const auto tracked = manager.tracked();
    ASSERT_TRUE(tracked.has_value());
    // Wait for the image name to be readable, so that the stop below compares a real name and not
    // a missing one.
    ASSERT_TRUE(wait_until([&] { return platform::image_name_of(tracked->pid).has_value(); }));

    testing::LogCapture log;
    EXPECT_EQ(manager.manage("stop"), "Ollama 實例已結束");
    EXPECT_TRUE(running(tracked->pid));
    EXPECT_TRUE(
        log.has(spdlog::level::info,
                fmt::format("受追蹤的 Ollama (PID {}) 已結束或映像不符，跳過終止", tracked->pid)));
    // The manager has refused to kill this process, so the test must end it itself.
    platform::kill_process_tree(tracked->pid);
}

TEST_F(OllamaTest, MissingProgramFailsToStart) {
    // Replaces the whole PATH with a folder that does not exist, so even an installed ollama
    // cannot be found. The expected message ends with the system's text for ENOENT.
    ScopedEnv empty_path("PATH", (m_dir.path() / "empty").string());
    const auto result = m_manager.manage("start");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Ollama 啟動失敗: No such file or directory");
    EXPECT_FALSE(m_manager.tracked().has_value());
}

}  // namespace
}  // namespace zorvi::ollama
