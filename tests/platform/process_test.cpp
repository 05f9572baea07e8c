/*
 * Runs spawn and the ChildProcess handle it returns against real programs such as /bin/sh,
 * /bin/sleep and /bin/true. Tests that need spawn's error or its raw options call it directly; the
 * rest use start_shell, which aborts the test program if the spawn fails. What the child saw comes
 * back as text through read_all, and how it ended through wait or try_wait. Where the handle
 * itself is in question, the process is also observed from outside it, through /proc, waitid or
 * waitpid. States that take time to appear are polled with eventually.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zorvi::platform {
namespace {

using namespace test;

TEST(Spawn, PipesCarryStdoutAndStderrSeparately) {
    auto child = spawn({.program = "/bin/sh",
                        .arguments = {"-c", "echo out; echo err >&2; echo more"},
                        .pipe_stdout = true,
                        .pipe_stderr = true});
    ASSERT_TRUE(child) << child.error();
    const UniqueFd out = child->take_stdout();
    const UniqueFd err = child->take_stderr();
    ASSERT_TRUE(out.valid());
    ASSERT_TRUE(err.valid());
    // Draining one pipe to its end before touching the other works because the few bytes on stderr
    // fit in the pipe's buffer. A script that filled stderr would block before closing stdout, and
    // this read would run into its time limit.
    EXPECT_EQ(read_all(out.get()), "out\nmore\n");
    EXPECT_EQ(read_all(err.get()), "err\n");
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->code, 0);
}

TEST(Spawn, ArgumentsArePassedVerbatimAfterTheProgramAsArgvZero) {
    // start_shell passes nothing after the script, so the shell falls back to its own argv[0] for
    // $0 and "$@" is empty, leaving one bracketed word.
    auto child = start_shell(R"(printf '[%s]' "$0" "$@")");
    EXPECT_EQ(read_all(child.take_stdout().get()), "[/bin/sh]");

    // With sh -c, the first word after the script becomes $0 and the rest $1 onwards. printf
    // repeats its format for each word, so the empty argument shows as [], and $HOME and * would
    // arrive expanded if another shell had parsed them on the way.
    auto with_arguments =
        spawn({.program = "/bin/sh",
               .arguments = {"-c", R"(printf '[%s]' "$0" "$@")", "zero", "a b", "", "$HOME", "*"},
               .pipe_stdout = true});
    ASSERT_TRUE(with_arguments) << with_arguments.error();
    EXPECT_EQ(read_all(with_arguments->take_stdout().get()), "[zero][a b][][$HOME][*]");
}

TEST(Spawn, ExtraEnvironmentIsAddedAndReplacesSameNamedEntries) {
    ASSERT_EQ(::setenv("ZORVI_PLATFORM_TEST_INHERITED", "kept", 1), 0);
    ASSERT_EQ(::setenv("ZORVI_PLATFORM_TEST_REPLACED", "old", 1), 0);
    // The replaced name is given twice, and the later value "new" must win over both "first" and
    // the inherited "old". The added value holds an equals sign, so only the first one in an entry
    // may separate name from value.
    auto child = start_shell(
        "echo \"$ZORVI_PLATFORM_TEST_INHERITED|$ZORVI_PLATFORM_TEST_REPLACED|"
        "$ZORVI_PLATFORM_TEST_ADDED\"; env | grep -c '^ZORVI_PLATFORM_TEST_REPLACED='",
        {.extra_environment = {{"ZORVI_PLATFORM_TEST_REPLACED", "first"},
                               {"ZORVI_PLATFORM_TEST_ADDED", "a=b c"},
                               {"ZORVI_PLATFORM_TEST_REPLACED", "new"}}});
    EXPECT_EQ(read_all(child.take_stdout().get()), "kept|new|a=b c\n1\n");
    // The script's status is that of grep, the last command of the pipeline, which is 0 because it
    // found a match.
    EXPECT_EQ(child.wait()->code, 0);
}

TEST(Spawn, InvalidEnvironmentNamesAreRefused) {
    // The length 3 keeps the NUL inside the last name; built from the bare literal, the string
    // would stop there and become the valid name "A".
    for (const std::string& name : {std::string(), std::string("A=B"), std::string("A\0B", 3)}) {
        auto child = spawn({.program = "/bin/true", .extra_environment = {{name, "x"}}});
        ASSERT_FALSE(child) << "name " << name;
        EXPECT_EQ(child.error(), "Invalid argument");
    }
}

TEST(Spawn, WorkingDirectoryIsHonoured) {
    const TempDir dir;
    auto child = start_shell("pwd -P", {.working_directory = dir.path()});
    // pwd -P prints the path with symbolic links resolved, so the expected side is made canonical
    // too; otherwise a linked temporary folder would fail the comparison.
    EXPECT_EQ(read_all(child.take_stdout().get()),
              std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, BareProgramNameIsLookedUpOnTheChildsPath) {
    const TempDir dir;
    const auto tool = dir.path() / "zorvi-platform-test-tool";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything tries to run it.
    std::ofstream(tool) << "#!/bin/sh\necho found \"$0\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

    // The folder is put only on the PATH given to the child, so finding the tool shows that this
    // PATH is searched. The nonexistent first entry must be passed over, not end the search.
    auto child = spawn({.program = "zorvi-platform-test-tool",
                        .extra_environment = {{"PATH", "/nonexistent:" + dir.path().string()}},
                        .pipe_stdout = true});
    ASSERT_TRUE(child) << child.error();
    // The kernel gives the interpreter of a #! script the path that was executed, so $0 reveals
    // the full path the lookup produced.
    EXPECT_EQ(read_all(child->take_stdout().get()), "found " + tool.string() + "\n");

    // Without a PATH among the extra variables, the lookup has to fall back on the one inherited
    // from the test process.
    auto from_callers_path = spawn({.program = "sh", .arguments = {"-c", "exit 4"}});
    ASSERT_TRUE(from_callers_path) << from_callers_path.error();
    EXPECT_EQ(from_callers_path->wait()->code, 4);
}

TEST(Spawn, FailuresBeforeTheProgramRunsAreErrorsWithTheSystemText) {
    const TempDir dir;
    const auto not_executable = dir.path() / "data.txt";
    std::ofstream(not_executable) << "not a program\n";

    struct Case {
        const char* what;
        SpawnOptions options;
        const char* error;
    };
    // The data file is created without execute bits, and a directory cannot be executed either, so
    // both give the permission text. In the working directory case the program does exist, so the
    // error can only come from changing directory.
    const Case cases[] = {
        {"missing path", {.program = dir.path() / "missing"}, "No such file or directory"},
        {"missing bare name",
         {.program = "zorvi-no-such-program-anywhere"},
         "No such file or directory"},
        {"not executable", {.program = not_executable}, "Permission denied"},
        {"a directory", {.program = dir.path()}, "Permission denied"},
        {"missing working directory",
         {.program = "/bin/true", .working_directory = dir.path() / "missing"},
         "No such file or directory"},
        {"empty program", {.program = ""}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto child = spawn(c.options);
        ASSERT_FALSE(child) << c.what;
        EXPECT_EQ(child.error(), c.error) << c.what;
    }
}

TEST(Spawn, ChildInheritsNoDescriptorBeyondTheStandardThree) {
    // A descriptor that would survive exec if the child did not close it.
    const UniqueFd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    // Guards the premise: with the flag set, exec itself would close the descriptor and the test
    // would show nothing about spawn.
    ASSERT_EQ(::fcntl(leaky.get(), F_GETFD) & FD_CLOEXEC, 0);

    auto child = spawn(
        {.program = "/bin/sleep", .arguments = {"10"}, .pipe_stdout = true, .pipe_stderr = true});
    ASSERT_TRUE(child) << child.error();
    const auto fd_dir = std::filesystem::path("/proc") / std::to_string(child->pid()) / "fd";
    // The error_code overload yields an empty range when the directory cannot be opened, so a
    // vanished process gives an empty set here, not an exception.
    const auto descriptors = [&] {
        std::set<std::string> fds;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
            fds.insert(entry.path().filename().string());
        }
        return fds;
    };
    // The program's own start-up (the loader, locale data) opens and closes
    // files of its own for a moment; an inherited descriptor would stay.
    std::set<std::string> stray;
    // The message is evaluated only on failure, when the last poll left stray non-empty, so
    // begin() can be dereferenced.
    EXPECT_TRUE(eventually([&] {
        stray = descriptors();
        for (const char* standard : {"0", "1", "2"}) stray.erase(standard);
        return stray.empty();
    })) << "stray descriptor "
        << *stray.begin();
    // Requiring 1 and 2 to be present also rules out that the wait above succeeded merely because
    // the child had gone and its set was empty.
    const auto fds = descriptors();
    for (const char* piped : {"1", "2"}) {
        ASSERT_TRUE(fds.contains(piped)) << piped;
        EXPECT_TRUE(std::filesystem::read_symlink(fd_dir / piped).string().starts_with("pipe:"));
    }
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(Spawn, NewSessionDetachesTheChildFromOurSession) {
    auto own = start_shell("ps -o sid= -p $$", {.new_session = true});
    auto shared = start_shell("ps -o sid= -p $$", {.new_session = false});
    const auto own_pid = own.pid();
    // A session leader's session id equals its own pid, while the other child must still report
    // the session of the test process. The number parsers skip the padding ps may print in front.
    EXPECT_EQ(std::stoul(read_all(own.take_stdout().get())), own_pid);
    EXPECT_EQ(std::stol(read_all(shared.take_stdout().get())), ::getsid(0));
}

// Runs spawn in a forked helper that exits at once and reports the pid of the
// sleeper it started.
Pid spawn_sleeper_from_short_lived_parent(bool die_with_parent) {
    int report[2];
    if (::pipe(report) != 0) return 0;
    // The spawner has to die for this test, which the test process cannot do itself, so a forked
    // helper takes that role.
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::close(report[0]);
        auto child = spawn(
            {.program = "/bin/sleep", .arguments = {"30"}, .die_with_parent = die_with_parent});
        // Pid 0 stands for a failed spawn, and the caller asserts against it.
        const Pid pid = child ? child->pid() : 0;
        (void)!::write(report[1], &pid, sizeof pid);
        ::_exit(0);
    }
    ::close(report[1]);
    // Our copy of the write end is already closed, so a helper that ends without writing produces
    // end of file here, not a hang. Any short read counts as failure.
    Pid pid = 0;
    if (::read(report[0], &pid, sizeof pid) != sizeof pid) pid = 0;
    ::close(report[0]);
    ::waitpid(helper, nullptr, 0);
    return pid;
}

TEST(Spawn, DieWithParentTiesTheChildToItsSpawner) {
    for (const bool die_with_parent : {true, false}) {
        const Pid sleeper = spawn_sleeper_from_short_lived_parent(die_with_parent);
        ASSERT_NE(sleeper, 0u);
        if (die_with_parent) {
            // The sleeper is a grandchild, so waitpid cannot observe it; its end is read from
            // /proc.
            EXPECT_TRUE(eventually([&] { return has_ended(sleeper); }));
        } else {
            // Survival cannot be polled for, so a wrongly tied sleeper gets a moment to die before
            // the check. It is then killed, or it would linger for the rest of its 30 seconds.
            std::this_thread::sleep_for(200ms);
            EXPECT_FALSE(has_ended(sleeper));
            ::kill(static_cast<pid_t>(sleeper), SIGKILL);
        }
    }
}

TEST(ChildProcess, ExitStatusesAreReportedAndDescribed) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        const char* text;
    };
    // Each case fills either the code or the signal. The kill scripts signal the shell itself, so
    // SIGTERM must appear as signal 15 and not as an exit code such as 143.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, "exit code: 0"},
        {"exit 3", 3, std::nullopt, "exit code: 3"},
        {"kill -TERM $$", std::nullopt, SIGTERM, "signal: 15"},
        {"kill -KILL $$", std::nullopt, SIGKILL, "signal: 9"},
    };
    for (const auto& c : cases) {
        auto child = start_shell(c.script);
        const auto status = child.wait();
        ASSERT_TRUE(status) << c.script << ": " << status.error();
        EXPECT_EQ(status->code, c.code) << c.script;
        EXPECT_EQ(status->signal, c.signal) << c.script;
        EXPECT_EQ(status->to_string(), c.text) << c.script;
        // A second wait answers from the status already collected.
        EXPECT_EQ(child.wait()->to_string(), c.text) << c.script;
    }
}

TEST(ChildProcess, TryWaitReportsNothingWhileRunningThenTheStatus) {
    // exec replaces the shell with sleep under the same pid, so the signal sent below reaches the
    // sleeper directly.
    auto child = start_shell("exec sleep 30");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(child.try_wait());
    ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
    std::optional<ExitStatus> status;
    // The status is stored from inside the predicate because the successful poll is the one that
    // collects it.
    EXPECT_TRUE(eventually([&] { return (status = child.try_wait()).has_value(); }));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ(child.wait()->signal, SIGTERM);
}

TEST(ChildProcess, TryWaitTellsWhenTheProcessWasReapedElsewhere) {
    auto child = start_shell("exit 4");
    int status = 0;
    // Someone else collects it first, so this handle can never learn its end.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(child.pid()), &status, 0),
              static_cast<pid_t>(child.pid()));
    EXPECT_FALSE(child.try_wait());
    // An empty try_wait looks the same for a running process and a lost one; wait_error tells them
    // apart.
    ASSERT_TRUE(child.wait_error().has_value());
    EXPECT_EQ(*child.wait_error(), "No child processes");
}

// Whether `pid` is still a child of ours that nobody has reaped (running or zombie).
bool is_unreaped_child(Pid pid) {
    siginfo_t info{};
    // WNOWAIT leaves a zombie in place, so asking does not reap it. With WNOHANG a running child
    // also returns 0; only a pid that is no longer our child makes the call fail.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ChildProcess, DroppedHandleLeavesNoZombie) {
    Pid ended_pid = 0;
    Pid running_pid = 0;
    {
        auto ended = start_shell("exit 0");
        ended_pid = ended.pid();
        // Waiting for the zombie state makes sure this handle is dropped after its process ended,
        // while the second one is dropped with its process still running.
        ASSERT_TRUE(eventually([&] { return process_state(ended_pid) == 'Z'; }));
        auto running = start_shell("exec sleep 30");
        running_pid = running.pid();
    }
    EXPECT_TRUE(eventually([&] { return !is_unreaped_child(ended_pid); }));
    EXPECT_FALSE(process_state(ended_pid).has_value());

    // Dropping does not kill; once the process ends it is collected all the same.
    // (On a busy machine the shell may still be on its way to `sleep`.)
    EXPECT_TRUE(eventually([&] { return process_state(running_pid) == 'S'; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(process_state(running_pid), 'S');
    ::kill(static_cast<pid_t>(running_pid), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !is_unreaped_child(running_pid); }));
}

TEST(ChildProcess, MovingTransfersOwnership) {
    auto first = start_shell("exit 7");
    const Pid pid = first.pid();
    ChildProcess second = std::move(first);
    EXPECT_EQ(second.pid(), pid);
    EXPECT_EQ(first.pid(), 0u);  // NOLINT(bugprone-use-after-move): checks the moved-from state
    // Waiting on the moved-from handle must return an error, neither blocking nor taking the
    // status that now belongs to second.
    EXPECT_FALSE(first.wait());
    EXPECT_EQ(second.wait()->code, 7);

    // Assigning over a running child hands that child to the reaper.
    auto target = start_shell("exec sleep 30");
    // The pid is saved because after the assignment target refers to the new child and no handle
    // names the old one.
    const Pid replaced = target.pid();
    target = start_shell("exit 0");
    EXPECT_EQ(target.wait()->code, 0);
    ::kill(static_cast<pid_t>(replaced), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !is_unreaped_child(replaced); }));
}

}  // namespace
}  // namespace zorvi::platform
