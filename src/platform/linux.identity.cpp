// Which process a pid denotes: its start time and its image name.
#include <unistd.h>

#include <cmath>
#include <string>

#include "platform/linux.procfs.hpp"
#include "platform/platform.hpp"

namespace zorvi::platform {

namespace {

std::optional<double> start_time_of(const procfs::Stat& stat) {
    // The kernel derives btime from the wall clock, so it moves whenever the clock
    // is stepped (a time sync shortly after log-in, a manual change). Identities are
    // compared to 1 ms, so one host must use one btime for all of them, or a step
    // would make its own backend look like a stranger: never killed by a stop, and
    // failing every health poll while the exit watcher holds it.
    static const auto btime = procfs::boot_time();
    const long clk_tck = ::sysconf(_SC_CLK_TCK);
    if (!btime || clk_tck <= 0) return std::nullopt;
    // The backend computes its own start time for the PID file with this very
    // formula; identities are compared to 1 ms, so the arithmetic must not differ.
    return static_cast<double>(*btime) +
           static_cast<double>(stat.start_ticks) / static_cast<double>(clk_tck);
}

}  // namespace

std::optional<double> process_start_time(Pid pid) {
    if (pid == 0) return std::nullopt;
    const auto stat = procfs::read_stat(pid);
    if (!stat || procfs::process_ended(pid, *stat)) return std::nullopt;
    return start_time_of(*stat);
}

bool process_exists(Pid pid, double started_at) {
    if (pid == 0) return false;
    const auto stat = procfs::read_stat(pid);
    if (!stat) return false;
    const auto start = start_time_of(*stat);
    return start && std::abs(*start - started_at) < 0.001;
}

namespace {

// The file name of the process's executable, if it can be read.
std::optional<std::string> executable_name(const std::string& proc_dir) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(proc_dir + "/exe", error);
    if (error) return std::nullopt;
    std::string name = exe.filename().string();
    // The kernel marks a replaced or removed executable this way.
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> image_name_of(Pid pid) {
    if (pid == 0) return std::nullopt;
    const std::string base = "/proc/" + std::to_string(pid);
    if (auto comm = procfs::read_file((base + "/comm").c_str())) {
        while (!comm->empty() && (comm->back() == '\n' || comm->back() == ' ')) comm->pop_back();
        // The kernel keeps only the first 15 bytes of the name, so a longer
        // executable name would never match in full; the executable completes it.
        constexpr std::size_t kept = 15;
        if (comm->size() == kept) {
            if (auto full = executable_name(base); full && full->starts_with(*comm)) return full;
        }
        if (!comm->empty()) return comm;
    }
    return executable_name(base);
}

std::vector<std::string> python_image_names() {
    return {"python3", "python"};
}

}  // namespace zorvi::platform
