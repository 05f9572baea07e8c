// Ports: who listens on one, and whether it can be bound.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/linux.procfs.hpp"
#include "platform/platform.hpp"

namespace zorvi::platform {
namespace {

constexpr std::string_view kListenState = "0A";

std::optional<std::uint64_t> parse_hex(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Adds the socket inodes of the LISTEN rows on `port` of one /proc/net/tcp* table.
// Row: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
// addresses as "<hex address>:<hex port>".
void collect_listening_inodes(std::string_view table, std::uint16_t port,
                              std::unordered_set<std::uint64_t>& inodes) {
    bool header = true;
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
        if (std::exchange(header, false)) continue;

        std::string_view fields[10];
        std::size_t count = 0;
        while (count < 10) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const auto stop = line.find(' ');
            fields[count++] = line.substr(0, stop);
            if (stop == std::string_view::npos) break;
            line.remove_prefix(stop);
        }
        if (count < 10 || fields[3] != kListenState) continue;
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        const auto local_port = parse_hex(fields[1].substr(colon + 1));
        const auto inode = procfs::parse_decimal(fields[9]);
        if (local_port == port && inode && *inode != 0) inodes.insert(*inode);
    }
}

// Whether one of the process's descriptors is a socket of `inodes`. A process
// whose descriptors cannot be read is skipped.
bool holds_any_socket(Pid pid, const std::unordered_set<std::uint64_t>& inodes) {
    const std::string dir_path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    char target[64];
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
        const auto inode = procfs::parse_decimal(link.substr(8, link.size() - 9));
        found = inode && inodes.contains(*inode);
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::expected<std::vector<Pid>, std::string> listening_pids(std::uint16_t port) {
    std::unordered_set<std::uint64_t> inodes;
    bool any_table = false;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // tcp6 is missing when IPv6 is disabled; only both missing is an error.
        const auto table = procfs::read_file(path);
        if (!table) continue;
        any_table = true;
        collect_listening_inodes(*table, port, inodes);
    }
    if (!any_table) return std::unexpected("cannot read /proc/net/tcp or /proc/net/tcp6");

    std::vector<Pid> pids;
    if (inodes.empty()) return pids;
    for (const Pid pid : procfs::list_pids()) {
        if (holds_any_socket(pid, inodes)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool port_is_free(std::uint16_t port) {
    // SO_REUSEADDR as any server sets it: connections of an ended backend that
    // linger in TIME_WAIT must not make the port look taken, while a live
    // listener still makes the bind fail.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    const int reuse = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // The listener of the original check; it is closed at once either way.
    return ::listen(fd.get(), 1) == 0;
}

}  // namespace zorvi::platform
