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

// The handlers that the web engine put in place of ours: it takes faults of
// its own (in its generated code) and must see them first.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_engine_actions[NSIG];
std::atomic<bool> g_has_engine_action[NSIG];

bool is_handler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void on_fatal_signal_after_engine(int signal, siginfo_t* info, void* context);

bool is_ours(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction == &on_fatal_signal_after_engine;
    return action.sa_handler == &on_fatal_signal;
}

// Runs on the alternate stack, so it still runs when the stack overflowed. The
// engine's handler comes first: a fault it handled returns to be retried with
// our handler still in place. One it did not handle either ends in our
// original handler (the engine chains to it), or leaves the signal to its
// default action, or comes back at the same address: then it is reported.
void on_fatal_signal_after_engine(int signal, siginfo_t* info, void* context) {
    thread_local void* last_address = nullptr;
    thread_local int repeats = 0;
    if (signal > 0 && signal < NSIG && g_has_engine_action[signal].load()) {
        const struct sigaction& engine = g_engine_actions[signal];
        void* const address = info ? info->si_addr : nullptr;
        repeats = address == last_address ? repeats + 1 : 0;
        last_address = address;
        if (repeats < 3) {
            if (engine.sa_flags & SA_SIGINFO) {
                engine.sa_sigaction(signal, info, context);
            } else {
                engine.sa_handler(signal);
            }
            struct sigaction now {};
            if (::sigaction(signal, nullptr, &now) == 0 && is_ours(now)) return;
        }
    }
    on_fatal_signal(signal);
}

}  // namespace

void keep_crash_hook_first() {
    for (const int signal : kFatalSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || is_ours(current)) continue;
        if (is_handler(current)) {
            g_engine_actions[signal] = current;
            g_has_engine_action[signal].store(true);
        }
        struct sigaction action {};
        action.sa_sigaction = &on_fatal_signal_after_engine;
        action.sa_flags = SA_ONSTACK | SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

std::vector<fs::path> crash_log_dirs(const std::optional<fs::path>& app_dir,
                                     const std::optional<fs::path>& local_app_data,
                                     const std::optional<fs::path>& state_dir,
                                     const std::optional<fs::path>& executable) {
    std::vector<fs::path> dirs;
    if (app_dir) dirs.push_back(*app_dir / "data" / "logs");
    if (local_app_data) dirs.push_back(*local_app_data / std::string(kIdentifier) / "logs");
    if (state_dir) dirs.push_back(*state_dir / "zorvi");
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
                       platform::local_state_dir(), platform::executable_path()),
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
