#include "lib/crash_hook.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "lib/app_config.hpp"
#include "platform/platform.hpp"

namespace zorvi {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_reported{false};
constexpr int kMaxReportedFrames = 48;

std::int64_t epoch_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return seconds < 0 ? 0 : seconds;
}

std::optional<fs::path> env_path(const char* name) {
    auto value = platform::env(name);
    if (!value || value->empty()) return std::nullopt;
    return fs::path(*value);
}

void on_terminate() {
    std::string report = "uncaught exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            report = fmt::format("uncaught exception: {}", error.what());
        } catch (...) {
            report = "uncaught exception of an unknown type";
        }
    }
    report_panic(report);
    std::abort();
}

void on_fatal_signal(int signal) {
    // Best effort: the process is already broken, and a report is worth more
    // than strict signal safety here.
    if (!g_reported.exchange(true)) {
        const char* name = strsignal(signal);
        std::string report = fmt::format("fatal signal {} ({})", signal, name ? name : "unknown");
        // The stack, as libraries and offsets that addr2line turns into lines.
        void* frames[kMaxReportedFrames];
        const int count = ::backtrace(frames, kMaxReportedFrames);
        if (char** symbols = ::backtrace_symbols(frames, count)) {
            for (int i = 0; i < count; ++i) report += fmt::format("\n  #{} {}", i, symbols[i]);
            std::free(symbols);
        }
        report_panic(report);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

std::vector<fs::path> crash_log_dirs(const std::optional<fs::path>& app_dir,
                                     const std::optional<fs::path>& local_app_data,
                                     const std::optional<fs::path>& executable) {
    std::vector<fs::path> dirs;
    if (app_dir) dirs.push_back(*app_dir / "data" / "logs");
    if (local_app_data) dirs.push_back(*local_app_data / std::string(kIdentifier) / "logs");
    if (executable) dirs.push_back(executable->parent_path() / "logs");
    return dirs;
}

std::optional<fs::path> append_crash_report(const std::vector<fs::path>& dirs,
                                            std::int64_t epoch_seconds, std::string_view report) {
    const std::string entry = fmt::format("[epoch={}] {}\n---\n", epoch_seconds, report);
    for (const auto& dir : dirs) {
        (void)platform::make_private_directories(dir);
        const fs::path file = dir / std::string(kCrashLogName);
        // Never through a link planted in place of the log.
        auto out = platform::open_for_append(file);
        if (!out) continue;
        std::string_view rest = entry;
        bool written = true;
        while (!rest.empty()) {
            const ssize_t n = ::write(out->get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (written) return file;
    }
    return std::nullopt;
}

void report_panic(std::string_view report) {
    g_reported.store(true);
    std::fprintf(stderr, "PANIC: %.*s\n", static_cast<int>(report.size()), report.data());
    std::fflush(stderr);
    (void)append_crash_report(
        crash_log_dirs(env_path("ZORVI_APP_DIR"), platform::local_app_data_env(),
                       platform::executable_path()),
        epoch_now(), report);
}

void install_crash_hook() {
    std::set_terminate(&on_terminate);
    // A stack overflow leaves no stack for the handler: it runs on a stack of
    // its own (on this thread; the shell's worker threads set up theirs).
    platform::install_signal_stack();
    // The first backtrace loads the unwinder; do it now, not in a broken process.
    void* warm_up[1];
    (void)::backtrace(warm_up, 1);
    struct sigaction action {};
    action.sa_handler = &on_fatal_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

void panic(std::string_view message, std::source_location where) {
    report_panic(fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(),
                             where.column(), message));
    // The exit status of a panicking process, without a second report from
    // the abort handler.
    std::_Exit(101);
}

}  // namespace zorvi
