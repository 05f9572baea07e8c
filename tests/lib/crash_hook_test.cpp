/*
 * Checks where crash reports are written, what they contain and that every fatal path leaves one.
 * The first tests call crash_log_dirs and append_crash_report directly with folders under a
 * temporary directory. The panic, exception and stack overflow tests instead run the failing code
 * in a child process through a death test. The child is pointed at the temporary directory by
 * environment variables, and the parent then reads crash.log from disk, so the file is the only
 * thing the two share besides stderr and the exit status.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/crash_hook.hpp"

namespace zorvi {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// content check.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CrashLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; m_dir keeps its
        // own copy of the resulting path.
        char pattern[] = "/tmp/zorvi-crash-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(CrashLogTest, CandidatesInOrderSkippingAbsentInputs) {
    // The last input is the program's path, not a folder: its file name is dropped, so
    // /opt/zorvi/zorvi gives /opt/zorvi/logs.
    EXPECT_EQ(crash_log_dirs(fs::path("/app"), fs::path("/local"), fs::path("/state"),
                             fs::path("/opt/zorvi/zorvi")),
              (std::vector<fs::path>{"/app/data/logs", "/local/com.zorvi.app/logs", "/state/zorvi",
                                     "/opt/zorvi/logs"}));
    EXPECT_EQ(crash_log_dirs(std::nullopt, fs::path("/local"), std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/local/com.zorvi.app/logs"}));
    EXPECT_TRUE(crash_log_dirs(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
}

TEST_F(CrashLogTest, AppendsToTheFirstWritableFolder) {
    // The first candidate cannot be created: a file sits where its parent should be.
    std::ofstream(m_dir / "blocked") << "x";
    const std::vector<fs::path> dirs{m_dir / "blocked" / "logs", m_dir / "second" / "logs",
                                     m_dir / "third"};

    auto written = append_crash_report(dirs, 1700000000, "first report");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, m_dir / "second" / "logs" / "crash.log");
    (void)append_crash_report(dirs, 1700000001, "second report");
    // Both records are in one file, so the second call appends and does not truncate. A line of
    // three dashes ends each record.
    EXPECT_EQ(read(*written),
              "[epoch=1700000000] first report\n---\n[epoch=1700000001] second report\n---\n");
    // The search stops at the first folder that works, and later candidates are not even created.
    EXPECT_FALSE(fs::exists(m_dir / "third"));

    // With no usable folder the result is an empty optional, not an exception.
    EXPECT_FALSE(append_crash_report({m_dir / "blocked" / "x"}, 1, "lost").has_value());
}

TEST_F(CrashLogTest, PanicPrintsAndLogsUnderLocalAppData) {
    const fs::path local = m_dir / "local";
    // The environment changes happen in the child only and cannot leak into other tests.
    EXPECT_EXIT(
        {
            ::unsetenv("ZORVI_APP_DIR");
            ::setenv("LOCALAPPDATA", local.c_str(), 1);
            panic("啟動Zorvi應用程式時發生錯誤: boom");
        },
        ::testing::ExitedWithCode(101),
        "PANIC: panicked at .*crash_hook_test.cpp:[0-9]+:[0-9]+:\n.*boom");
    const std::string log = read(local / "com.zorvi.app" / "logs" / "crash.log");
    EXPECT_TRUE(log.starts_with("[epoch=")) << log;
    EXPECT_NE(log.find("] panicked at "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("啟動Zorvi應用程式時發生錯誤: boom\n---\n")) << log;
}

// The installed program's own folder is not writable for its user; without
// the Windows-style variables the report goes to the user's state folder.
TEST_F(CrashLogTest, PanicOfTheInstalledProgramIsLoggedUnderTheStateFolder) {
    const fs::path state = m_dir / "state";
    // Unlike the other locations, the state folder has no logs level: the file is
    // state/zorvi/crash.log.
    EXPECT_EXIT(
        {
            ::unsetenv("ZORVI_APP_DIR");
            ::unsetenv("LOCALAPPDATA");
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            panic("boom without a folder");
        },
        ::testing::ExitedWithCode(101), "PANIC: .*boom without a folder");
    const std::string log = read(state / "zorvi" / "crash.log");
    EXPECT_TRUE(log.starts_with("[epoch=")) << log;
    EXPECT_TRUE(log.ends_with("boom without a folder\n---\n")) << log;
}

TEST_F(CrashLogTest, UncaughtExceptionInAThreadIsReportedUnderTheAppDir) {
    const fs::path app = m_dir / "app";
    // An exception leaving a thread's function calls std::terminate, so the join never returns.
    // Installing the hook inside the statement keeps the test runner's own handlers unchanged.
    EXPECT_DEATH(
        {
            ::setenv("ZORVI_APP_DIR", app.c_str(), 1);
            install_crash_hook();
            std::thread([] { throw std::runtime_error("worker failed"); }).join();
        },
        "PANIC: uncaught exception: worker failed");
    const std::string log = read(app / "data" / "logs" / "crash.log");
    EXPECT_NE(log.find("] uncaught exception: worker failed\n---\n"), std::string::npos) << log;
    // One report, not a second one from the abort that follows.
    EXPECT_EQ(log.find("[epoch=", 1), std::string::npos) << log;
}

// Deep enough to overflow any thread stack; the volatile buffer keeps each
// frame large and the call from becoming a loop.
int overflow(int depth) {
    // Not reached in practice: with over 4 KiB per frame, an 8 MiB stack is used up in about 2000
    // calls.
    if (depth < 0) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return overflow(depth + 1) + frame[0];
}

TEST_F(CrashLogTest, StackOverflowIsReported) {
    const fs::path app = m_dir / "app";
    EXPECT_DEATH(
        {
            ::setenv("ZORVI_APP_DIR", app.c_str(), 1);
            install_crash_hook();
            (void)overflow(0);
        },
        "PANIC: fatal signal 11");
    const std::string log = read(app / "data" / "logs" / "crash.log");
    EXPECT_TRUE(log.starts_with("[epoch=")) << log;
    EXPECT_NE(log.find("] fatal signal 11 "), std::string::npos) << log;
    // The report carries the stack it died on.
    EXPECT_NE(log.find("\n  #0 "), std::string::npos) << log;
    // Frame 8 means at least nine entries, which the deep recursion easily supplies.
    EXPECT_NE(log.find("\n  #8 "), std::string::npos) << log;
}

TEST_F(CrashLogTest, ALinkInPlaceOfTheLogIsNotFollowed) {
    const fs::path logs = m_dir / "logs";
    fs::create_directories(logs);
    std::ofstream(m_dir / "victim") << "keep";
    fs::create_symlink(m_dir / "victim", logs / "crash.log");
    // The first folder is writable, yet the link at crash.log makes the append move on to the next
    // one.
    auto written = append_crash_report({logs, m_dir / "next"}, 1, "report");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, m_dir / "next" / "crash.log");
    EXPECT_EQ(read(m_dir / "victim"), "keep");
    // A folder the hook creates is the user's alone, whatever the umask.
    EXPECT_EQ(fs::status(m_dir / "next").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*written).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zorvi
