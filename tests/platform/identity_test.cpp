/*
 * Checks how a process is identified: by its start time, which tells a reused pid from the
 * original, and by its image name. Real children are spawned and put into awkward states, such as
 * ended but not reaped, or running on after the main thread has gone, and the answers are compared
 * with /proc or with Python's own calculation. The stat parser is also tested alone on fixed text.
 * Children that would sleep for 30 seconds are killed and reaped at the end of their tests.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux.procfs.hpp"
#include "support.hpp"

namespace zorvi::platform {
namespace {

using namespace test;

// The backend's own formula for its start time, run by Debian's Python. It
// prints the start time of the pid given, then its own pid and start time, and
// stays alive so that the host can read its start time too.
constexpr const char* kPythonStartTime = R"(
import os, sys, time
def start_time(pid):
    with open('/proc/stat') as f:
        btime = next(int(l.split()[1]) for l in f if l.startswith('btime '))
    with open('/proc/%d/stat' % pid) as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(')') + 2:].split()[19])
    return float(btime) + ticks / os.sysconf('SC_CLK_TCK')
print(repr(start_time(int(sys.argv[1]))))
print(os.getpid(), repr(start_time(os.getpid())), flush=True)
time.sleep(30)
)";

// Both sides must compute the same number, since a start time recorded by one is compared by the
// other. The formula is boot time in seconds plus start ticks divided by ticks per second.
TEST(ProcessStartTime, AgreesWithThePythonBackendsFormula) {
    auto python = spawn({.program = "/usr/bin/python3",
                         .arguments = {"-c", kPythonStartTime, std::to_string(current_pid())},
                         .pipe_stdout = true});
    ASSERT_TRUE(python) << python.error();
    const UniqueFd out = python->take_stdout();
    const auto lines = read_lines(out.get(), 2);
    ASSERT_EQ(lines.size(), 2u);

    const auto ours = process_start_time(current_pid());
    ASSERT_TRUE(ours);
    // With the usual 100 ticks a second, one tick is 0.01 s, so this tolerance absorbs rounding
    // but still catches a start time that is off by a single tick.
    EXPECT_LT(std::fabs(*ours - std::stod(lines[0])), 0.001);

    // The pid file case: the backend reports itself; the host reads the same pid.
    std::istringstream own(lines[1]);
    Pid python_pid = 0;
    double python_time = 0;
    own >> python_pid >> python_time;
    EXPECT_EQ(python_pid, python->pid());
    const auto theirs = process_start_time(python_pid);
    ASSERT_TRUE(theirs);
    EXPECT_LT(std::fabs(*theirs - python_time), 0.001);
    EXPECT_GE(*theirs, *ours);
    // time() drops the fraction: a process started at 100.7 may be checked while it returns 100,
    // hence the extra second.
    EXPECT_LE(*theirs, static_cast<double>(std::time(nullptr)) + 1);

    ::kill(static_cast<pid_t>(python->pid()), SIGKILL);
    python->wait();
}

TEST(ProcessStartTime, AbsentForProcessesThatAreNotRunning) {
    EXPECT_FALSE(process_start_time(0));
    // This pid lies above the highest one Linux hands out, so it cannot belong to a running
    // process.
    EXPECT_FALSE(process_start_time(0x7fffffff));

    auto child = start_shell("exit 0");
    const Pid pid = child.pid();
    // Watch for state Z instead of calling wait(), which would reap the child and skip the zombie
    // case.
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));
    EXPECT_FALSE(process_start_time(pid)) << "a zombie has ended";
    ASSERT_TRUE(child.wait());
    EXPECT_FALSE(process_start_time(pid)) << "a reaped process is gone";
}

// Calling pthread_exit from the main thread ends that thread alone. Its stat entry then shows Z
// although the process lives on, so state Z by itself does not prove that a process has ended.
TEST(ProcessStartTime, PresentWhileThreadsOutliveTheMainThread) {
    // The main thread ends; another one goes on (and would hold the sockets).
    auto python = spawn({.program = "/usr/bin/python3",
                         .arguments = {"-c",
                                       "import ctypes, threading, time\n"
                                       "threading.Thread(target=time.sleep, args=(30,)).start()\n"
                                       "ctypes.CDLL(None).pthread_exit(None)\n"}});
    ASSERT_TRUE(python) << python.error();
    const Pid pid = python->pid();
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));
    const auto started = process_start_time(pid);
    ASSERT_TRUE(started) << "its other thread still runs";
    EXPECT_TRUE(process_exists(pid, *started));

    // Killed but not reaped, the process has no start time any more, yet process_exists still
    // finds it under the recorded one. That changes once wait() has collected it.
    EXPECT_TRUE(kill_process_tree(pid));
    EXPECT_FALSE(process_start_time(pid));
    EXPECT_TRUE(process_exists(pid, *started)) << "not reaped yet";
    ASSERT_TRUE(python->wait());
    EXPECT_FALSE(process_exists(pid, *started));
}

TEST(ProcessStartTime, ReadsProcessesWhoseNameHoldsParenthesesAndSpaces) {
    const TempDir dir;
    // The name contains ") (", so a parser that stops at the first closing parenthesis would take
    // part of the name for the state and later fields.
    const auto odd = dir.path() / "a) (b c) d";
    std::filesystem::create_symlink("/bin/sleep", odd);
    auto child = spawn({.program = odd, .arguments = {"30"}});
    ASSERT_TRUE(child) << child.error();

    EXPECT_EQ(image_name_of(child->pid()), "a) (b c) d");
    const auto started = process_start_time(child->pid());
    const auto ours = process_start_time(current_pid());
    ASSERT_TRUE(started);
    ASSERT_TRUE(ours);
    EXPECT_GE(*started, *ours);
    EXPECT_LE(*started, static_cast<double>(std::time(nullptr)) + 1);
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    child->wait();
}

// Counting starts after the last ")": in the first row S is index 0, 7 is index 1 and 4242 is
// index 19, the start ticks. The third row stops at index 18 and is rejected, as are a missing
// name and the parent pid "x".
TEST(ProcStat, FieldsAreCountedFromTheLastParenthesis) {
    struct Case {
        const char* text;
        // Empty means that the parser must reject the text; the two numbers after it are then not
        // compared.
        std::optional<char> state;
        Pid ppid;
        std::uint64_t start_ticks;
    };
    // 20 fields follow the name: state, ppid, then 17 more, starttime last here.
    const Case cases[] = {
        {"12 (sh) S 7 12 12 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 4242 0\n", 'S', 7, 4242},
        {"12 (a) (b) c) Z 1 12 12 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 99", 'Z', 1, 99},
        {"12 (sh) S 7 12 12 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0", std::nullopt, 0, 0},
        {"12 sh S 7", std::nullopt, 0, 0},
        {"12 (sh) S x 12 12 0 -1 4194304 1 0 0 0 0 0 0 0 20 0 1 0 1 0", std::nullopt, 0, 0},
        {"", std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        const auto stat = procfs::parse_stat(c.text);
        ASSERT_EQ(stat.has_value(), c.state.has_value()) << c.text;
        if (!stat) continue;
        EXPECT_EQ(stat->state, *c.state) << c.text;
        EXPECT_EQ(stat->ppid, c.ppid) << c.text;
        EXPECT_EQ(stat->start_ticks, c.start_ticks) << c.text;
    }
}

TEST(ImageName, IsTheCommandNameOfTheProcess) {
    // Tied to the name of the test executable, so renaming that target means changing this text
    // too.
    EXPECT_EQ(image_name_of(current_pid()), "platform_tests");
    EXPECT_FALSE(image_name_of(0));
    EXPECT_FALSE(image_name_of(0x7fffffff));

    auto python =
        spawn({.program = "/usr/bin/python3", .arguments = {"-c", "import time; time.sleep(30)"}});
    ASSERT_TRUE(python) << python.error();
    const auto name = image_name_of(python->pid());
    ASSERT_TRUE(name);
    // The python3 path may lead to an executable with a versioned name, so the result is looked up
    // in the list of accepted names.
    const auto names = python_image_names();
    EXPECT_NE(std::find(names.begin(), names.end(), *name), names.end()) << *name;
    ::kill(static_cast<pid_t>(python->pid()), SIGKILL);
    python->wait();
}

TEST(ImageName, LongExecutableNamesAreNotCut) {
    // The kernel's own record of the name keeps 15 bytes; backend names compare in full.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zorvi-image-" + std::to_string(current_pid()));
    std::filesystem::create_directories(dir);
    // The names are 20, 15 and 5 characters long: beyond the kernel's limit, exactly at it and
    // below it.
    for (const std::string name : {"zorvi-backend-server", "fifteen-chars-x", "short"}) {
        const auto program = dir / name;
        // A copy, not a link, so that the resolved executable carries the long name as well.
        // Overwriting copes with a folder left by an earlier run that had the same pid.
        std::filesystem::copy_file("/bin/sleep", program,
                                   std::filesystem::copy_options::overwrite_existing);
        auto child = spawn({.program = program, .arguments = {"30"}});
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(image_name_of(child->pid()), name);
        ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
        child->wait();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvi::platform
