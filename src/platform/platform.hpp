// Operating-system layer: processes, ports, random numbers, folders.
//
// Everything here is a thin, synchronous wrapper over the OS. The Linux build
// implements it in linux.*.cpp; a port to another OS adds its own files
// behind the same header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::platform {

using Pid = std::uint32_t;

// ---- processes -------------------------------------------------------------

// How a process ended: its exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    // "exit code: 3" or "signal: 9".
    [[nodiscard]] std::string to_string() const;
};

// An owned file descriptor, closed when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd = -1;
};

// Members carry default initialisers so that designated initialisers may name
// only the ones they need.
struct SpawnOptions {
    // A path, or a bare name looked up on PATH.
    std::filesystem::path program{};
    std::vector<std::string> arguments{};
    // Empty: the caller's working directory.
    std::filesystem::path working_directory{};
    // Added to (or replacing entries of) the caller's environment.
    std::vector<std::pair<std::string, std::string>> extra_environment{};
    bool pipe_stdout = false;
    bool pipe_stderr = false;
    // Start the child in a session (and process group) of its own, without a
    // controlling terminal: the counterpart of a new console-less process group.
    bool new_session = true;
    // Ask the kernel to kill the child when this process dies. Linux ties this
    // to the spawning thread, so spawn such children from a long-lived thread.
    bool die_with_parent = false;
};

// A started child process. Move-only. Dropping a handle does not kill the
// process: it is handed to a background reaper so it never lingers as a zombie.
class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] Pid pid() const { return m_pid; }

    // The read ends of the pipes asked for in SpawnOptions; each can be taken once.
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }

    // Blocks until the process ends and reaps it. A second call returns the
    // status already collected.
    std::expected<ExitStatus, std::string> wait();
    // Reaps the process if it has ended; nothing while it still runs.
    std::optional<ExitStatus> try_wait();
    // Why the last try_wait could not learn anything, when the system refused to
    // answer (e.g. someone else reaped the process); such a process never ends
    // for this handle.
    [[nodiscard]] const std::optional<std::string>& wait_error() const { return m_wait_error; }

  private:
    friend std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);
    ChildProcess(Pid pid, UniqueFd out, UniqueFd err)
        : m_pid(pid), m_stdout(std::move(out)), m_stderr(std::move(err)) {}

    Pid m_pid = 0;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
    std::optional<ExitStatus> m_status;
    std::optional<std::string> m_wait_error;
};

// Starts a process. Every descriptor other than the three standard ones is
// closed in the child. The error is the system's description (strerror text),
// e.g. when the program does not exist or cannot be executed.
std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

// This process's id.
Pid current_pid();

// Creation time of a running process in seconds since the Unix epoch, as
// `btime + starttime / CLK_TCK` from /proc. Absent for pid 0, for a process that
// does not exist, has ended or cannot be read. A process has ended once all its
// threads have: a zombie main thread whose other threads still run counts as running.
std::optional<double> process_start_time(Pid pid);

// Whether the process that started at `started_at` (as process_start_time gave
// it) still has an entry, ended or not: false once it has been reaped.
bool process_exists(Pid pid, double started_at);

// Kills a process and all its descendants at once (SIGKILL), waiting until each
// is gone or has ended, at most `timeout_ms` in all. Unknown pids are ignored;
// pid 0 and this process are never touched. Returns whether `pid` existed.
// An ended child of this process is left for its ChildProcess handle (or the
// reaper) to collect, so the handle's wait() still reports how it ended.
bool kill_process_tree(Pid pid, int timeout_ms = 3000);

// kill_process_tree for a child started in a session of its own: also kills
// every process of the process group and the session that `leader` heads,
// which catches descendants that left the tree by double-forking. Groups and
// sessions this process belongs to are never touched.
bool kill_session_tree(Pid leader, int timeout_ms = 3000);

// Ends the session and process group that the process `leader`, started at
// `started_at` (as process_start_time gave it), created: as kill_session_tree
// while it runs; once it has ended, every process left in its group or
// session (such a process keeps the id taken, so it cannot be another's).
// Nothing when the id now denotes another process. Returns whether anything
// was signalled.
bool end_session(Pid leader, double started_at, int timeout_ms = 3000);

// The processes (other than this one) whose environment, as they were
// started, holds `entry` ("NAME=value") exactly; those of other users cannot
// be read and are never listed.
std::vector<Pid> processes_with_environment(std::string_view entry);

// The value of `name` in the environment the process was started with; absent
// when it has none or the environment cannot be read.
std::optional<std::string> environment_value(Pid pid, std::string_view name);

// The parent of a running process.
std::optional<Pid> parent_pid(Pid pid);

// Kills one process (SIGKILL), leaving whatever it started alone. Refuses pid 0
// and this process; the error is the system's description.
std::expected<void, std::string> kill_process(Pid pid);

// The ids of the processes that hold a listening TCP socket on `port`
// (IPv4 or IPv6, any local address), sorted ascending, without duplicates.
// An error only when the socket tables cannot be read at all.
std::expected<std::vector<Pid>, std::string> listening_pids(std::uint16_t port);

// The image name of a process (its command name), if it can be read.
std::optional<std::string> image_name_of(Pid pid);

// The image names under which a development-mode Python backend runs.
std::vector<std::string> python_image_names();

// ---- network ----------------------------------------------------------------

// Binds a TCP listener to 127.0.0.1:port and closes it at once; true when the
// bind succeeds. Another listener on the port (also on 0.0.0.0 or [::]) makes it
// taken; connections left in TIME_WAIT by an ended server do not.
bool port_is_free(std::uint16_t port);

// ---- random -----------------------------------------------------------------

// Fills `out` from the system's preferred cryptographic generator. False when
// the generator fails.
bool fill_random(std::span<std::byte> out);

// ---- folders and names ------------------------------------------------------

// Per-user roaming configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path roaming_data_dir();
// Per-user local data folder ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path local_data_dir();
// Per-user state folder for logs and history ($XDG_STATE_HOME, else ~/.local/state).
std::filesystem::path local_state_dir();
// The folder the crash log may use for local application data: the value of
// LOCALAPPDATA when set, else nothing.
std::optional<std::filesystem::path> local_app_data_env();
// Path of the running executable, if it can be read.
std::optional<std::filesystem::path> executable_path();
// The machine's host name ("" when it cannot be read).
std::string host_name();
// The reading of an environment variable as text; absent when unset.
std::optional<std::string> env(const char* name);

// ---- the host's own files -----------------------------------------------------
// Nothing here follows a link planted where the file should be, and nothing
// takes its mode from the umask: folders the host creates are 0700, files 0600.

// Creates `dir` and its missing parents; the ones created are 0700. True when
// `dir` is a folder afterwards.
bool make_private_directories(const std::filesystem::path& dir);
// Replaces `file` with `contents`: written to a new temporary file with a
// unique name beside it, then renamed over `file` (a link there is replaced,
// not followed). Creates the folder as make_private_directories does.
std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view contents);
// Opens `file` for appending (created 0600 when absent). Fails on a link.
std::expected<UniqueFd, std::string> open_for_append(const std::filesystem::path& file);
// Opens or creates `file` for reading and writing (0600). Fails on a link.
std::expected<UniqueFd, std::string> open_private_file(const std::filesystem::path& file);
// At most `limit` bytes from the start of the regular file `file`, and whether
// more followed. Never waits on a pipe, a device or a socket planted there:
// anything but a regular file is an error, as is a file that cannot be read.
struct FilePrefix {
    std::string text;
    bool truncated = false;
};
std::expected<FilePrefix, std::string> read_file_prefix(const std::filesystem::path& file,
                                                        std::size_t limit);
// Gives the calling thread a stack of its own for signal handlers, so a
// handler still runs when the thread overflowed its stack. Once per thread.
void install_signal_stack();

}  // namespace zorvi::platform
