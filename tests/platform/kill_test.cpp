#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zorvi::platform {
namespace {

using namespace test;

// A shell with a background sleeper and a nested shell with a sleeper of its
// own; it prints the three pids (in whatever order they come) and waits.
constexpr const char* kTree = R"(
sleep 60 & echo $!
sh -c 'sleep 60 & echo $!; wait' & echo $!
wait
)";

std::vector<Pid> pids_of(const std::vector<std::string>& lines) {
    std::vector<Pid> pids;
    for (const auto& line : lines) pids.push_back(static_cast<Pid>(std::stoul(line)));
    return pids;
}

TEST(KillProcessTree, KillsTheProcessAndEveryDescendant) {
    auto shell = start_shell(kTree);
    const UniqueFd out = shell.take_stdout();
    const auto descendants = pids_of(read_lines(out.get(), 3));
    ASSERT_EQ(descendants.size(), 3u);
    for (const Pid pid : descendants) ASSERT_FALSE(has_ended(pid)) << pid;

    EXPECT_TRUE(kill_process_tree(shell.pid()));
    // Returned means gone: no waiting needed before looking.
    for (const Pid pid : descendants) EXPECT_TRUE(has_ended(pid)) << pid;
    const auto status = shell.wait();
    ASSERT_TRUE(status) << "the handle still reaps its own child: " << status.error();
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST(KillProcessTree, LeavesTheAncestorsAndSiblingsOfTheSubtree) {
    auto shell = start_shell(kTree);
    const UniqueFd out = shell.take_stdout();
    const auto descendants = pids_of(read_lines(out.get(), 3));
    ASSERT_EQ(descendants.size(), 3u);

    // The nested shell is the one whose image is a shell, once both sleepers have
    // left the shell they were forked from for `sleep`.
    Pid nested = 0;
    ASSERT_TRUE(eventually([&] {
        std::size_t shells = 0;
        for (const Pid pid : descendants) {
            if (image_name_of(pid) != "sh") continue;
            nested = pid;
            ++shells;
        }
        return shells == 1;
    }));
    EXPECT_TRUE(kill_process_tree(nested));
    EXPECT_TRUE(has_ended(nested));
    EXPECT_FALSE(has_ended(shell.pid()));
    std::size_t alive = 0;
    for (const Pid pid : descendants) alive += has_ended(pid) ? 0 : 1;
    EXPECT_EQ(alive, 1u) << "only the outer sleeper survives";

    EXPECT_TRUE(kill_process_tree(shell.pid()));
    for (const Pid pid : descendants) EXPECT_TRUE(has_ended(pid)) << pid;
    EXPECT_EQ(shell.wait()->signal, SIGKILL);
}

Pid parent_of(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    Pid ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

// Once the subshell between them has ended, the sleeper's parent is neither
// the shell nor one of its children.
bool left_the_tree(Pid sleeper, Pid shell) {
    const Pid parent = parent_of(sleeper);
    return parent != 0 && parent != shell && parent_of(parent) != shell;
}

TEST(KillSessionTree, AlsoEndsWhatDoubleForkedAwayFromTheTree) {
    // The sleeper's parent, a subshell, ends at once: it is nobody's descendant
    // any more, but still in the shell's process group and session.
    auto shell =
        start_shell("(sleep 60 >/dev/null & echo $!)\nwait\nsleep 60", {.new_session = true});
    const UniqueFd out = shell.take_stdout();
    const auto orphan = pids_of(read_lines(out.get(), 1));
    ASSERT_EQ(orphan.size(), 1u);
    ASSERT_TRUE(eventually([&] { return left_the_tree(orphan[0], shell.pid()); }));

    EXPECT_TRUE(kill_process_tree(shell.pid(), 1000));
    EXPECT_FALSE(has_ended(orphan[0])) << "the parent ids alone do not lead to it";
    (void)shell.wait();

    auto second =
        start_shell("(sleep 60 >/dev/null & echo $!)\nwait\nsleep 60", {.new_session = true});
    const UniqueFd second_out = second.take_stdout();
    const auto second_orphan = pids_of(read_lines(second_out.get(), 1));
    ASSERT_EQ(second_orphan.size(), 1u);
    ASSERT_TRUE(eventually([&] { return left_the_tree(second_orphan[0], second.pid()); }));
    EXPECT_TRUE(kill_session_tree(second.pid()));
    EXPECT_TRUE(has_ended(second_orphan[0]));
    (void)second.wait();
    (void)kill_process(orphan[0]);
}

TEST(KillProcessTree, NeverTouchesPidZeroOrItselfAndIgnoresUnknownPids) {
    EXPECT_FALSE(kill_process_tree(0, 100));
    EXPECT_FALSE(kill_process_tree(current_pid(), 100));
    EXPECT_FALSE(kill_process_tree(0x7fffffff, 100));
}

}  // namespace
}  // namespace zorvi::platform
