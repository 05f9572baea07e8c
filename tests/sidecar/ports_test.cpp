/*
 * Checks how the preferred port is read from the configuration, how the PID file's text is parsed,
 * and how the holder of a wanted port is judged before that port is used. The port tests work with
 * real listeners: a fake backend started outside a manager, or sockets held by the test process
 * itself. What the CleanupContext contains decides the outcome. With an empty one a holder is a
 * stranger and is left alone, while a tracked identity or a matching PID file marks it as ours, so
 * it may be killed and its port used again.
 */
#include "sidecar/ports.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace zorvi::sidecar {
namespace {

using testing::HeldPort;
using testing::LogCapture;
using testing::TempDir;
using testing::wait_until;

// One row of the table below. A missing config or example means that the file is not written, as
// opposed to being written empty; port is the expected result.
struct ConfigCase {
    const char* name;
    std::optional<std::string> config;
    std::optional<std::string> example;
    std::uint16_t port;
};

TEST(ConfigPort, ReadsWebPortWithFallbacks) {
    // The search goes from config.yaml to the example file and then to 8080. A value that is not a
    // plain number is passed over, so the quoted 8081 gives way to 9005 in the same section. 70000
    // is above 65535 and leads to the default. The lone byte e9 is not valid UTF-8, so that file
    // is dropped as a whole and 9101 comes from the example.
    const std::vector<ConfigCase> cases = {
        {"no files", std::nullopt, std::nullopt, 8080},
        {"plain", "web:\n  port: 9001\n", std::nullopt, 9001},
        {"comment after value", "web:\n  host: x\n  port: 9002  # api\n", std::nullopt, 9002},
        {"crlf and tab", "web:\r\n\tport: +9003\r\n", std::nullopt, 9003},
        {"falls through to example", "web:\n  host: 127.0.0.1\n", "web:\n  port: 9100  # api\n",
         9100},
        {"port at column 0 ends the section", "web:\nport: 9004\n", std::nullopt, 8080},
        {"quoted value skipped, later one read", "web:\n  port: \"8081\"\n  port: 9005\n",
         std::nullopt, 9005},
        {"out of range", "web:\n  port: 70000\n", std::nullopt, 8080},
        {"other section", "db:\n  port: 5432\nweb:\n  debug: true\n", std::nullopt, 8080},
        {"comment lines do not end the section", "web:\n# note\n\n  port: 9006\n", std::nullopt,
         9006},
        {"section ended by next key", "web:\n  debug: 1\nother:\n  port: 9007\n", std::nullopt,
         8080},
        {"a file that is not UTF-8 text is skipped", "# caf\xe9\nweb:\n  port: 9008\n",
         "web:\n  port: 9101\n", 9101},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that no file from an earlier row can serve as a fallback
        // for the next.
        TempDir dir;
        if (c.config) dir.write("config/config.yaml", *c.config);
        if (c.example) dir.write("config/config.example.yaml", *c.example);
        EXPECT_EQ(read_config_port(dir.path()), c.port) << c.name;
    }
}

TEST(ConfigPort, LogsWhereThePortCameFrom) {
    LogCapture log;
    TempDir dir;
    EXPECT_EQ(read_config_port(dir.path()), 8080);
    EXPECT_TRUE(log.has(spdlog::level::info, "使用預設埠號: 8080"));
    const auto file = dir.write("config/config.yaml", "web:\n  port: 9010\n");
    EXPECT_EQ(read_config_port(dir.path()), 9010);
    EXPECT_TRUE(log.has(spdlog::level::info, fmt::format("從 {} 讀取埠號: 9010", file.string())));
}

// Runs `work` on a thread of its own; true when it returned within `limit`. A
// read that waits on the FIFO `fifo` is set free by a writer that opens and closes it.
bool returns_without_waiting(const std::function<void()>& work, const std::filesystem::path& fifo,
                             std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    // The verdict is fixed here, before the loop below starts helping, so a read that had to be
    // set free still counts as having waited.
    const bool returned = wait_until([&] { return done.load(); }, limit);
    // A thread blocked on the FIFO could not be joined. Opening the write end without blocking
    // fails until there is a reader, then lets it proceed, and closing it gives that reader end of
    // file. It repeats because work may open the FIFO more than once.
    while (!done) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    return returned;
}

// The backend's files are read only as far as a port and a pid need, and never
// waited on: a huge configuration is read to its limit, a FIFO not at all.
TEST(BackendFiles, AreReadOnlyAsFarAsNeeded) {
    TempDir dir;
    // A port line after a megabyte of comments lies beyond what is read.
    std::string padded;
    // 1 << 15 lines of 36 bytes are 1179648 bytes, a little over one MiB. The same padding goes
    // before the port line and then after it, so what differs is the position of the port and not
    // the size of the file.
    for (int i = 0; i < 1 << 15; ++i) padded += "# padding line of the configuration\n";
    dir.write("config/config.yaml", padded + "web:\n  port: 9012\n");
    EXPECT_EQ(read_config_port(dir.path()), 8080);
    // Within the limit it is read as always.
    dir.write("config/config.yaml", "web:\n  port: 9013\n" + padded);
    EXPECT_EQ(read_config_port(dir.path()), 9013);

    const auto config = dir.path() / "config" / "config.yaml";
    // mkfifo fails when the name is already taken, so the ordinary file has to go first. The FIFO
    // then counts as a file without a port, and the example's 9014 is used.
    std::filesystem::remove(config);
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    dir.write("config/config.example.yaml", "web:\n  port: 9014\n");
    std::uint16_t port = 0;
    EXPECT_TRUE(returns_without_waiting([&] { port = read_config_port(dir.path()); }, config));
    EXPECT_EQ(port, 9014);

    const auto pid_file = dir.path() / "data" / ".pid";
    std::filesystem::create_directories(pid_file.parent_path());
    ASSERT_EQ(::mkfifo(pid_file.c_str(), 0600), 0);
    // The port needs a holder, or there would be nobody to compare with the PID file. Here the
    // holder is the test process, and with a FIFO in place of the file the answer has to be false,
    // without waiting.
    testing::HeldPort held;
    ASSERT_TRUE(held.ok());
    CleanupContext context;
    context.pid_file = pid_file;
    EXPECT_TRUE(returns_without_waiting(
        [&] { EXPECT_FALSE(kill_stale_backend_on_port(held.port(), context)); }, pid_file));
}

TEST(PidFile, ParsesTwoTrimmedLines) {
    // The pid must fit in 32 bits: 4294967295 is the largest accepted, and one more is refused,
    // not wrapped round to 0. A single plus sign and blanks around a value are allowed.
    // Hexadecimal and a doubled sign are refused, so 0x10 does not become 16. Without a usable
    // second line there is no result, because a pid alone does not identify a process.
    const std::vector<std::pair<std::string, std::optional<std::pair<std::uint32_t, double>>>>
        cases = {
            {"123\n1700000000.25\n", std::pair{123U, 1700000000.25}},
            {" +42 \r\n 17.5 \r\n", std::pair{42U, 17.5}},
            {"4294967295\n1\n", std::pair{4294967295U, 1.0}},
            {"4294967296\n1\n", std::nullopt},
            {"12\n", std::nullopt},
            {"abc\n1.0\n", std::nullopt},
            {"12\nnot-a-time\n", std::nullopt},
            {"", std::nullopt},
            {"-5\n1.0", std::nullopt},
            {"7\n+1.5e3\n", std::pair{7U, 1500.0}},
            {"7\n0x10\n", std::nullopt},
            {"7\n+-1\n", std::nullopt},
        };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_pid_file(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(parsed->pid, expected->first);
            EXPECT_DOUBLE_EQ(parsed->started_at, expected->second);
        }
    }
}

// The host runs under the user's locale; in many of them the decimal separator
// is a comma, while the backend writes its start time with a point.
TEST(PidFile, StartTimeIsReadTheSameUnderEveryLocale) {
    TempDir dir;
    const auto locales = dir.path() / "locales";
    std::filesystem::create_directories(locales);
    // Builds the locale inside the temporary folder, so the test needs no system-wide
    // installation, and LOCPATH then tells the C library to look there. Where it cannot be built,
    // the test is skipped and does not fail.
    const std::string build =
        fmt::format("localedef -i de_DE -f UTF-8 '{}/de_DE.UTF-8' 2>/dev/null", locales.string());
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "cannot build the de_DE locale here";
    testing::ScopedEnv path("LOCPATH", locales.string());
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    const auto parsed = parse_pid_file("123\n1700000000.25\n");
    // The old locale is put back before the checks, so a failing ASSERT cannot leave the comma in
    // force for later tests. A parser that followed the locale would stop at the point in
    // 1700000000.25 and lose the fraction.
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_DOUBLE_EQ(parsed->started_at, 1700000000.25);
}

// A fake backend started outside any manager, listening on `port`.
struct Holder {
    platform::ChildProcess process;
    std::uint16_t port;
};

// Returns after the port is really taken and, when asked for, the PID file exists, so callers can
// test the cleanup at once. The child is told that this test process is its parent, and it is not
// tied to any manager. The caller has to end it.
Holder start_holder(const TempDir& dir, std::uint16_t port, bool write_pid_file = false) {
    platform::SpawnOptions options{
        .program = dir.fake_backend(),
        .arguments = {"web"},
        .working_directory = dir.path(),
        .extra_environment = {{"BACKEND_PORT", std::to_string(port)},
                              {"TAURI_PARENT_PID", std::to_string(::getpid())},
                              {"FAKE_PIDFILE", write_pid_file ? "1" : "0"}},
    };
    auto started = platform::spawn(options);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    EXPECT_TRUE(wait_until([&] { return !platform::port_is_free(port); }));
    if (write_pid_file) {
        EXPECT_TRUE(
            wait_until([&] { return std::filesystem::exists(dir.path() / "data" / ".pid"); }));
    }
    return Holder{std::move(*started), port};
}

bool alive(const platform::ChildProcess& process) {
    return platform::process_start_time(process.pid()).has_value();
}

TEST(ChoosePort, ForeignHolderIsLeftAloneAndNextPortUsed) {
    LogCapture log;
    TempDir dir;
    const std::uint16_t port = testing::free_port();
    auto holder = start_holder(dir, port);

    const auto chosen = choose_port(port, CleanupContext{}, std::chrono::milliseconds(100));
    // The search moves upwards and stays within ten ports: for a preferred 40000 the result lies
    // between 40001 and 40010.
    EXPECT_NE(chosen, port);
    EXPECT_GT(chosen, port);
    EXPECT_LE(chosen, port + 10);
    EXPECT_TRUE(alive(holder.process));
    EXPECT_TRUE(log.has(spdlog::level::info, fmt::format("埠號 {} 被佔用", port)));
    EXPECT_TRUE(log.any_contains(fmt::format("port {} 被 PID {} (", port, holder.process.pid())));
    EXPECT_TRUE(log.any_contains("不是本應用的後端，不終止"));
    platform::kill_process_tree(holder.process.pid());
}

TEST(ChoosePort, TrackedLeftoverIsKilledAndPortReused) {
    LogCapture log;
    TempDir dir;
    const std::uint16_t port = testing::free_port();
    auto holder = start_holder(dir, port);
    CleanupContext context;
    // The identity is taken while the holder is alive, as it joins the pid with the start time.
    // This entry is all that separates the case from the foreign holder above.
    context.tracked_identities.push_back(process_identity(holder.process.pid()));

    EXPECT_EQ(choose_port(port, context, std::chrono::milliseconds(300)), port);
    EXPECT_TRUE(wait_until([&] { return !alive(holder.process); }));
    EXPECT_TRUE(log.has(spdlog::level::warn, fmt::format("本應用的後端 PID {} 仍佔用 port {}，終止",
                                                         holder.process.pid(), port)));
    EXPECT_TRUE(
        log.has(spdlog::level::info, fmt::format("已清理本應用的殘留後端，使用埠號 {}", port)));
}

TEST(ChoosePort, PidFileMatchNeedsTheRightImageName) {
    // The holder's real image name, in other letter case (names compare ignoring
    // ASCII case), or a name that is not its own.
    const auto upper = [](std::string name) {
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    };
    for (const bool right_name : {false, true}) {
        TempDir dir;
        const std::uint16_t port = testing::free_port();
        auto holder = start_holder(dir, port, /*write_pid_file=*/true);
        const auto image = platform::image_name_of(holder.process.pid());
        ASSERT_TRUE(image.has_value());
        // No identity is tracked, so recognition rests on the PID file alone. In both rounds the
        // file names the right process, and only the image name differs, which shows that a
        // matching pid and start time are not enough.
        const CleanupContext context{
            .tracked_identities = {},
            .pid_file = dir.path() / "data" / ".pid",
            .backend_image_names = {right_name ? upper(*image) : std::string("node.exe")},
        };
        const bool killed = right_name;
        EXPECT_EQ(kill_stale_backend_on_port(port, context), killed) << *image;
        // One call covers both outcomes. With the right name the process must be gone within 5 s.
        // With the wrong one the wait has to run its full second and fail, which shows that the
        // process stayed alive.
        EXPECT_EQ(wait_until([&] { return !alive(holder.process); },
                             std::chrono::seconds(killed ? 5 : 1)),
                  killed);
        platform::kill_process_tree(holder.process.pid());
    }
}

TEST(ChoosePort, ReusedPidIsNeverKilled) {
    TempDir dir;
    const std::uint16_t port = testing::free_port();
    auto holder = start_holder(dir, port);
    auto identity = process_identity(holder.process.pid());
    ASSERT_TRUE(identity.started_at.has_value());
    *identity.started_at -= 5.0;  // the same pid, but another process's creation time
    EXPECT_FALSE(
        kill_stale_backend_on_port(port, CleanupContext{.tracked_identities = {identity}}));
    EXPECT_TRUE(alive(holder.process));
    platform::kill_process_tree(holder.process.pid());
}

TEST(ChoosePort, EverythingTakenFallsBackToPreferred) {
    LogCapture log;
    std::vector<std::unique_ptr<HeldPort>> held;
    // Takes the six ports from 65530 to 65535. Adding one to 65535 wraps the 16-bit counter to 0,
    // which ends the loop. The vector keeps the sockets open until the test is over.
    for (std::uint16_t p = 65530; p != 0; ++p) {
        held.push_back(std::make_unique<HeldPort>(p));
        if (!held.back()->ok()) GTEST_SKIP() << "port " << p << " is in use on this machine";
    }
    // No port exists above 65535, so the candidates run out after six. The preferred port then
    // comes back although it is taken, and the warning is what tells this result from a free port.
    EXPECT_EQ(choose_port(65530, CleanupContext{}, std::chrono::milliseconds(10)), 65530);
    EXPECT_TRUE(log.has(spdlog::level::warn, "所有候選埠號都被佔用，嘗試使用 65530"));
    // Our own process holds them all and must never be killed: we are still here.
    EXPECT_FALSE(log.any_contains("仍佔用 port"));
}

TEST(ChoosePort, FreePreferredPortIsUsedSilently) {
    LogCapture log;
    const std::uint16_t port = testing::free_port();
    EXPECT_EQ(choose_port(port, CleanupContext{}), port);
    // This word appears in the messages about occupied, cleaned and fallback ports checked above,
    // so its absence shows that the ordinary case adds none of them to the log.
    EXPECT_FALSE(log.any_contains("埠號"));
}

}  // namespace
}  // namespace zorvi::sidecar
