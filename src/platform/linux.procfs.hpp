// Readers of /proc shared by the Linux files of the platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace zorvi::platform::procfs {

// The fields of /proc/<pid>/stat that the platform layer needs.
struct Stat {
    char state = '?';
    Pid ppid = 0;
    Pid pgid = 0;
    Pid sid = 0;
    std::uint64_t start_ticks = 0;

    // The main thread is a zombie (Z) or dead (X). The process as a whole may
    // still run other threads: see process_ended.
    [[nodiscard]] bool ended() const { return state == 'Z' || state == 'X'; }
};

// The whole content of a small file (a /proc file reports size 0, so it is read
// to its end); absent when it cannot be opened or read.
std::optional<std::string> read_file(const char* path);

// Parses the text of /proc/<pid>/stat. The command name in parentheses may hold
// spaces and parentheses itself, so the fields are counted from the last ')'.
std::optional<Stat> parse_stat(std::string_view text);

// Reads and parses /proc/<pid>/stat; absent when the process does not exist.
std::optional<Stat> read_stat(Pid pid);

// Whether the process whose stat is `stat` has ended: its main thread has, and
// so has every other thread. A main thread that exited on its own leaves a
// zombie entry while the other threads go on serving (and holding sockets).
bool process_ended(Pid pid, const Stat& stat);

// The boot time of the system in seconds since the Unix epoch (btime of /proc/stat).
std::optional<std::int64_t> boot_time();

// The ids of every process listed in /proc at the moment of the call.
std::vector<Pid> list_pids();

// Reads a decimal number made only of digits (an optional leading '+' aside);
// absent on anything else or on overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace zorvi::platform::procfs
