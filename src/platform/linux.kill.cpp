// Killing a process together with everything it started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux.procfs.hpp"
#include "platform/platform.hpp"

namespace zorvi::platform {
namespace {

// The live process `root` and its live descendants, found through the parent
// id of every process; with `group`, also every live process of the process
// group or session whose id is `root` (a descendant that double-forked away
// from its parent stays in them).
std::vector<Pid> process_tree(Pid root, bool group) {
    std::unordered_multimap<Pid, Pid> children;
    std::vector<Pid> tree{root};
    for (const Pid pid : procfs::list_pids()) {
        const auto stat = procfs::read_stat(pid);
        if (!stat || procfs::process_ended(pid, *stat)) continue;
        children.emplace(stat->ppid, pid);
        if (group && pid != root && (stat->pgid == root || stat->sid == root)) tree.push_back(pid);
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [begin, end] = children.equal_range(tree[i]);
        for (auto it = begin; it != end; ++it) {
            if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) {
                tree.push_back(it->second);
            }
        }
    }
    return tree;
}

bool is_gone(Pid pid) {
    // A zombie has ended; reaping it is the business of its parent (for our own
    // children, the ChildProcess handle or the reaper), not ours: taking its exit
    // status here would leave the handle without one. A zombie main thread whose
    // other threads still run has not ended: the process still holds its sockets.
    const auto stat = procfs::read_stat(pid);
    return !stat || procfs::process_ended(pid, *stat);
}

bool kill_members(Pid pid, bool group, int timeout_ms) {
    const Pid self = current_pid();
    if (pid == 0 || pid == self) return false;
    const auto root = procfs::read_stat(pid);
    if (!root) return false;
    // Only the group and session that `pid` leads; never those this process is in.
    group = group && pid != static_cast<Pid>(::getpgrp()) && pid != static_cast<Pid>(::getsid(0));

    // Freeze the tree before killing it: a stopped process cannot fork, so the
    // set found by the last scan is complete. Scanning again until no new member
    // appears catches the children forked while the first stops arrived.
    std::vector<Pid> members;
    for (int round = 0; round < 10; ++round) {
        bool grew = false;
        for (const Pid member : process_tree(pid, group)) {
            if (member == self || member == 0) continue;
            if (std::find(members.begin(), members.end(), member) != members.end()) continue;
            members.push_back(member);
            ::kill(static_cast<pid_t>(member), SIGSTOP);
            grew = true;
        }
        if (!grew) break;
    }
    for (const Pid member : members) ::kill(static_cast<pid_t>(member), SIGKILL);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        std::erase_if(members, is_gone);
        if (members.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool kill_process_tree(Pid pid, int timeout_ms) {
    return kill_members(pid, false, timeout_ms);
}

bool kill_session_tree(Pid leader, int timeout_ms) {
    return kill_members(leader, true, timeout_ms);
}

std::expected<void, std::string> kill_process(Pid pid) {
    if (pid == 0 || pid == current_pid()) return std::unexpected(std::string(std::strerror(EPERM)));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return {};
}

}  // namespace zorvi::platform
