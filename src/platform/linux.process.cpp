// Child processes: fork + exec with pipes, a merged environment and no stray
// descriptors, and a background reaper for handles dropped before their child ended.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace zorvi::platform {

// ---- descriptors and statuses ------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    // Linux releases the descriptor even when close() reports EINTR, so no retry.
    if (m_fd >= 0) ::close(m_fd);
}

std::string ExitStatus::to_string() const {
    if (code) return "exit code: " + std::to_string(*code);
    if (signal) return "signal: " + std::to_string(*signal);
    return "unknown";
}

Pid current_pid() {
    return static_cast<Pid>(::getpid());
}

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

ExitStatus decode_wait_status(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// ---- reaper --------------------------------------------------------------------

// Collects the children whose handles were dropped before they ended. One thread
// serves the whole process; it polls because a blocking waitpid on one child
// would leave the others as zombies meanwhile.
class Reaper {
  public:
    static Reaper& instance() {
        // Never destroyed: handles may be dropped during static destruction.
        static Reaper* const reaper = new Reaper;
        return *reaper;
    }

    void adopt(Pid pid) {
        {
            std::lock_guard lock(m_mutex);
            m_pids.insert(pid);
            if (!m_started) {
                std::thread([this] { run(); }).detach();
                m_started = true;
            }
        }
        m_wake.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_pids.empty()) {
                m_wake.wait(lock, [this] { return !m_pids.empty(); });
            } else {
                m_wake.wait_for(lock, std::chrono::milliseconds(50));
            }
            for (auto it = m_pids.begin(); it != m_pids.end();) {
                int status = 0;
                const pid_t result = ::waitpid(static_cast<pid_t>(*it), &status, WNOHANG);
                // 0: still running. ECHILD: gone already; EINTR: try again next round.
                if (result > 0 || (result < 0 && errno == ECHILD)) {
                    it = m_pids.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_set<Pid> m_pids;
    bool m_started = false;
};

// ---- spawn helpers ---------------------------------------------------------------

// A pipe whose two ends are close-on-exec and above the standard descriptors, so
// that the child's dup2 onto 1 and 2 can never clobber another pipe end.
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        if (end.get() > 2) continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(errno);
        end = UniqueFd(moved);
    }
    return std::pair{std::move(ends[0]), std::move(ends[1])};
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The caller's environment with the extra entries added; an extra entry replaces
// every entry of the same name, and a later extra entry replaces an earlier one.
std::expected<std::vector<std::string>, int> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    std::vector<std::string_view> extra_names;
    for (const auto& [name, value] : extra) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) ||
            has_nul(value)) {
            return std::unexpected(EINVAL);
        }
        extra_names.push_back(name);
    }
    auto is_replaced = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& extra_name : extra_names) {
            if (extra_name == name) return true;
        }
        return false;
    };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_replaced(*entry)) result.emplace_back(*entry);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        bool overridden_later = false;
        for (std::size_t j = i + 1; j < extra.size(); ++j) {
            if (extra[j].first == extra[i].first) overridden_later = true;
        }
        if (!overridden_later) result.push_back(extra[i].first + "=" + extra[i].second);
    }
    return result;
}

// Where the child looks for the program: the program itself when it names a path,
// else each entry of PATH (from the child's environment) in order. An empty entry
// means the working directory, as for the shell.
std::vector<std::string> exec_candidates(const std::string& program,
                                         const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return {program};
    std::string search_path;
    bool found = false;
    for (const auto& entry : environment) {
        if (entry.starts_with("PATH=")) {
            search_path = entry.substr(5);
            found = true;
        }
    }
    if (!found) {
        char buffer[256];
        const std::size_t n = ::confstr(_CS_PATH, buffer, sizeof buffer);
        search_path = n > 0 && n <= sizeof buffer ? buffer : "/bin:/usr/bin";
    }
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const auto end = search_path.find(':', start);
        std::string dir = search_path.substr(start, end - start);
        candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing below may allocate.
struct ChildPlan {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<const char*> candidates;
    const char* working_directory = nullptr;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int error_fd = -1;
    bool new_session = true;
    bool die_with_parent = false;
    pid_t parent = 0;
    unsigned int max_fd = 0;
};

[[noreturn]] void report_and_exit(int error_fd, int error) {
    const char* bytes = reinterpret_cast<const char*>(&error);
    std::size_t written = 0;
    while (written < sizeof error) {
        const ssize_t n = ::write(error_fd, bytes + written, sizeof error - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(127);
}

bool move_to(int fd, int target) {
    if (fd == target) {
        // Already in place; it only has to survive exec.
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    while (::dup2(fd, target) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void close_all_but(int keep, unsigned int max_fd) {
    // Everything above the standard three goes, except the error pipe, which is
    // close-on-exec and so disappears with a successful exec.
    const auto kept = static_cast<unsigned int>(keep);
    if (kept > 3) ::close_range(3, kept - 1, 0);
    if (::close_range(kept + 1, ~0U, 0) == 0) return;
    for (unsigned int fd = 3; fd <= max_fd; ++fd) {
        if (fd != kept) ::close(static_cast<int>(fd));
    }
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // A host that ignores SIGPIPE must not pass that on to the programs it runs.
    ::signal(SIGPIPE, SIG_DFL);

    if (plan.new_session && ::setsid() < 0) report_and_exit(plan.error_fd, errno);
    if (plan.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan.error_fd, errno);
        // The parent may have died before the request took effect.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    if (plan.stdout_fd >= 0 && !move_to(plan.stdout_fd, STDOUT_FILENO)) {
        report_and_exit(plan.error_fd, errno);
    }
    if (plan.stderr_fd >= 0 && !move_to(plan.stderr_fd, STDERR_FILENO)) {
        report_and_exit(plan.error_fd, errno);
    }
    if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) {
        report_and_exit(plan.error_fd, errno);
    }
    close_all_but(plan.error_fd, plan.max_fd);

    // Like execvp: a candidate that exists but cannot be run is remembered, and
    // reported when no later candidate runs either.
    int error = ENOENT;
    bool seen_access_error = false;
    for (const char* candidate : plan.candidates) {
        ::execve(candidate, plan.argv.data(), plan.envp.data());
        switch (errno) {
            case EACCES:
                seen_access_error = true;
                break;
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
            case ENAMETOOLONG:
                break;
            default:
                report_and_exit(plan.error_fd, errno);
        }
    }
    if (seen_access_error) error = EACCES;
    report_and_exit(plan.error_fd, error);
}

unsigned int highest_fd() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
    return static_cast<unsigned int>(std::min<rlim_t>(limit.rlim_cur, 1U << 20));
}

}  // namespace

// ---- ChildProcess ------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_wait_error(std::exchange(other.m_wait_error, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (m_pid != 0 && !m_status) Reaper::instance().adopt(m_pid);
        m_pid = std::exchange(other.m_pid, 0);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_wait_error = std::exchange(other.m_wait_error, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // The handle is the only one that may reap its pid; once dropped, that right
    // passes to the reaper, so the two never wait on the same pid.
    if (m_pid != 0 && !m_status) Reaper::instance().adopt(m_pid);
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (m_status) return *m_status;
    if (m_pid == 0) return std::unexpected(error_text(ECHILD));
    int status = 0;
    for (;;) {
        const pid_t result = ::waitpid(static_cast<pid_t>(m_pid), &status, 0);
        if (result > 0) break;
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
    m_status = decode_wait_status(status);
    return *m_status;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (m_status) return m_status;
    if (m_pid == 0) return std::nullopt;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) m_wait_error = error_text(errno);
    if (result <= 0) return std::nullopt;
    m_status = decode_wait_status(status);
    return m_status;
}

// ---- spawn -----------------------------------------------------------------------------

std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options) {
    const std::string program = options.program.string();
    if (program.empty()) return std::unexpected(error_text(ENOENT));
    if (has_nul(program)) return std::unexpected(error_text(EINVAL));

    std::vector<std::string> arguments{program};
    for (const auto& argument : options.arguments) {
        if (has_nul(argument)) return std::unexpected(error_text(EINVAL));
        arguments.push_back(argument);
    }
    auto environment = merged_environment(options.extra_environment);
    if (!environment) return std::unexpected(error_text(environment.error()));
    std::vector<std::string> candidates = exec_candidates(program, *environment);
    const std::string working_directory = options.working_directory.string();
    if (has_nul(working_directory)) return std::unexpected(error_text(EINVAL));

    std::optional<std::pair<UniqueFd, UniqueFd>> out;
    std::optional<std::pair<UniqueFd, UniqueFd>> err;
    if (options.pipe_stdout) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(error_text(pipe.error()));
        out = std::move(*pipe);
    }
    if (options.pipe_stderr) {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(error_text(pipe.error()));
        err = std::move(*pipe);
    }
    auto error_pipe = make_pipe();
    if (!error_pipe) return std::unexpected(error_text(error_pipe.error()));

    ChildPlan plan;
    plan.argv = pointers_to(arguments);
    plan.envp = pointers_to(*environment);
    for (const auto& candidate : candidates) plan.candidates.push_back(candidate.c_str());
    plan.working_directory = working_directory.empty() ? nullptr : working_directory.c_str();
    plan.stdout_fd = out ? out->second.get() : -1;
    plan.stderr_fd = err ? err->second.get() : -1;
    plan.error_fd = error_pipe->second.get();
    plan.new_session = options.new_session;
    plan.die_with_parent = options.die_with_parent;
    plan.parent = ::getpid();
    plan.max_fd = highest_fd();

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(error_text(errno));
    if (pid == 0) run_child(plan);

    // The write ends belong to the child now; keeping them would hide its end of stream.
    if (out) out->second = UniqueFd();
    if (err) err->second = UniqueFd();
    error_pipe->second = UniqueFd();

    int child_error = 0;
    std::size_t received = 0;
    auto* bytes = reinterpret_cast<char*>(&child_error);
    while (received < sizeof child_error) {
        const ssize_t n =
            ::read(error_pipe->first.get(), bytes + received, sizeof child_error - received);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    if (received > 0) {
        // The child did not get as far as exec and has already exited; collect it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(error_text(received == sizeof child_error ? child_error : EIO));
    }

    return ChildProcess(static_cast<Pid>(pid), out ? std::move(out->first) : UniqueFd(),
                        err ? std::move(err->first) : UniqueFd());
}

}  // namespace zorvi::platform
