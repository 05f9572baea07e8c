// Killing a process together with everything it started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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

// With `root_gone`, `pid` names a leader that has ended: only the members of
// its group and session are ended, never whatever now runs under its id.
bool kill_members(Pid pid, bool group, int timeout_ms, bool root_gone = false) {
    const Pid self = current_pid();
    if (pid == 0 || pid == self) return false;
    const auto root = procfs::read_stat(pid);
    if (!root && !root_gone) return false;
    // Only the group and session that `pid` leads; never those this process is in.
    group = group && pid != static_cast<Pid>(::getpgrp()) && pid != static_cast<Pid>(::getsid(0));
    if (root_gone && !group) return false;

    // Freeze the tree before killing it: a stopped process cannot fork, so the
    // set found by the last scan is complete. Scanning again until no new member
    // appears catches the children forked while the first stops arrived.
    std::vector<Pid> members;
    for (int round = 0; round < 10; ++round) {
        bool grew = false;
        for (const Pid member : process_tree(pid, group)) {
            if (member == self || member == 0 || (root_gone && member == pid)) continue;
            if (std::find(members.begin(), members.end(), member) != members.end()) continue;
            members.push_back(member);
            ::kill(static_cast<pid_t>(member), SIGSTOP);
            grew = true;
        }
        if (!grew) break;
    }
    for (const Pid member : members) ::kill(static_cast<pid_t>(member), SIGKILL);
    if (members.empty()) return !root_gone;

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

bool end_session(Pid leader, double started_at, int timeout_ms) {
    const auto live = process_start_time(leader);
    if (live) {
        // A live process under the id is the leader only with its start time;
        // another one means the id was free, so its old session is empty.
        if (std::abs(*live - started_at) >= 0.001) return false;
        return kill_members(leader, true, timeout_ms);
    }
    // Ended: the kernel keeps the id of a group or session for as long as a
    // member is left, so whatever still carries it is the leader's.
    return kill_members(leader, true, timeout_ms, true);
}

namespace {

// Calls `visit` with each entry of the environment `pid` was started with,
// until it returns true; false when the environment cannot be read.
template <typename Visit>
bool for_each_environment_entry(Pid pid, Visit visit) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const auto environment = procfs::read_file(path.c_str());
    if (!environment) return false;
    std::string_view rest = *environment;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        if (visit(rest.substr(0, end))) break;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

std::vector<Pid> processes_with_environment(std::string_view entry) {
    std::vector<Pid> found;
    const Pid self = current_pid();
    for (const Pid pid : procfs::list_pids()) {
        if (pid == self) continue;
        bool match = false;
        for_each_environment_entry(pid,
                                   [&](std::string_view item) { return match = item == entry; });
        if (match) found.push_back(pid);
    }
    return found;
}

std::optional<std::string> environment_value(Pid pid, std::string_view name) {
    std::optional<std::string> value;
    for_each_environment_entry(pid, [&](std::string_view item) {
        if (item.size() <= name.size() || !item.starts_with(name) || item[name.size()] != '=')
            return false;
        value = std::string(item.substr(name.size() + 1));
        return true;
    });
    return value;
}

std::optional<Pid> parent_pid(Pid pid) {
    const auto stat = procfs::read_stat(pid);
    if (!stat || procfs::process_ended(pid, *stat)) return std::nullopt;
    return stat->ppid;
}

std::expected<void, std::string> kill_process(Pid pid) {
    if (pid == 0 || pid == current_pid()) return std::unexpected(std::string(std::strerror(EPERM)));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return {};
}

}  // namespace zorvi::platform
