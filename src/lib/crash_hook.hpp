// The crash hook: a panic anywhere is printed and appended to a crash log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi {

inline constexpr std::string_view kCrashLogName = "crash.log";

// The candidate folders, in order, skipping those whose input is absent:
// <app dir>/data/logs, <local app data>/com.zorvi.app/logs, <state dir>/zorvi
// (the user's state folder, where an installed program can always write),
// <exe dir>/logs.
std::vector<std::filesystem::path> crash_log_dirs(
    const std::optional<std::filesystem::path>& app_dir,
    const std::optional<std::filesystem::path>& local_app_data,
    const std::optional<std::filesystem::path>& state_dir,
    const std::optional<std::filesystem::path>& executable);

// Appends "[epoch=<seconds>] <report>" and "---" to the crash log in the first
// folder that can be created and opened. The file written, if any.
std::optional<std::filesystem::path> append_crash_report(
    const std::vector<std::filesystem::path>& dirs, std::int64_t epoch_seconds,
    std::string_view report);

// Prints "PANIC: <report>" to standard error and appends it to the crash log
// chosen from the environment and the executable's folder.
void report_panic(std::string_view report);

// Installs the hook for uncaught exceptions and fatal signals in any thread.
void install_crash_hook();

// Puts the hook's fatal-signal handler back in front where another (the web
// engine's, which does not run on the alternate stack) has replaced it; the
// other one is called first from it. Called once the engine has started.
void keep_crash_hook_first();

// Reports `message` with its location through the hook and ends the process.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace zorvi
