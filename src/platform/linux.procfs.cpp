/*
 * Turns the text of /proc into process and boot facts. read_file loads a whole file, parse_stat
 * and boot_time pick their fields out of the text, and parse_decimal decides what counts as a
 * number. A process can vanish between any two steps, so failures come back as empty results
 * rather than exceptions, and a pid from list_pids may be gone by the time read_stat looks at it.
 */
#include "platform/linux.procfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace zorvi::platform::procfs {

// Reads until end of file instead of asking for a size, since /proc files generally report a size
// of 0. An error midway discards what was already read, so callers never see a partial text.
std::optional<std::string> read_file(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The whole text must be digits after at most one plus sign, which from_chars would not accept
// itself: "+12" gives 12, while "", "-1", "12 " and values beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Stat> parse_stat(std::string_view text) {
    // The command name may itself contain spaces and parentheses, so only the last ')' ends it: in
    // "7 (a) b) S 1" the fields start at "S".
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);

    // Fields after the command name, counted from 3 as in proc(5): 3 state,
    // 4 ppid, ..., 22 starttime.
    std::vector<std::string_view> fields;
    // Index here is the field number minus 3, so starttime (22) is fields[19] and 20 fields
    // suffice.
    while (fields.size() < 20) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;

    const auto ppid = parse_decimal(fields[1]);
    const auto pgid = parse_decimal(fields[2]);
    const auto sid = parse_decimal(fields[3]);
    const auto start_ticks = parse_decimal(fields[19]);
    // The range checks come before the casts to Pid, which could otherwise silently shorten a
    // large value.
    if (!ppid || !pgid || !sid || !start_ticks || *ppid > UINT32_MAX || *pgid > UINT32_MAX ||
        *sid > UINT32_MAX) {
        return std::nullopt;
    }
    return Stat{.state = fields[0][0],
                .ppid = static_cast<Pid>(*ppid),
                .pgid = static_cast<Pid>(*pgid),
                .sid = static_cast<Pid>(*sid),
                .start_ticks = *start_ticks};
}

// A main thread that has exited shows as ended while other threads still run, so every readable
// thread under task must have ended too.
bool process_ended(Pid pid, const Stat& stat) {
    if (!stat.ended()) return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return true;
    bool ended = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() < '1' || name.front() > '9') continue;
        const std::string path = tasks + "/" + std::string(name) + "/stat";
        const auto text = read_file(path.c_str());
        // A thread that disappeared since readdir does not count as running.
        if (!text) continue;
        const auto task = parse_stat(*text);
        if (task && !task->ended()) {
            ended = false;
            break;
        }
    }
    ::closedir(dir);
    return ended;
}

std::optional<Stat> read_stat(Pid pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const auto text = read_file(path.c_str());
    if (!text) return std::nullopt;
    return parse_stat(*text);
}

std::optional<std::int64_t> boot_time() {
    const auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.starts_with("btime ")) continue;
        line.remove_prefix(6);
        while (line.starts_with(' ')) line.remove_prefix(1);
        const auto value = parse_decimal(line);
        // The first btime line decides: a malformed or too large value ends the search with
        // nullopt.
        if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

std::vector<Pid> list_pids() {
    std::vector<Pid> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Skips entries such as "self"; parse_decimal then rejects names that only begin with a
        // digit.
        if (name.empty() || name.front() < '1' || name.front() > '9') continue;
        const auto value = parse_decimal(name);
        if (value && *value <= UINT32_MAX) pids.push_back(static_cast<Pid>(*value));
    }
    ::closedir(dir);
    return pids;
}

}  // namespace zorvi::platform::procfs
