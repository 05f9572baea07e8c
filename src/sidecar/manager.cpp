/*
 * Starts, probes and stops one backend process at a time, and keeps a separately locked status
 * snapshot in step with it. A launch settles the folder, port and token, starts the process and
 * hands its output pipes to the relays, which later fill the shared port cell. Health checks
 * refuse to run until that cell is non-zero and accept an answer only if its fingerprint matches
 * the launch's token. Stopping ends the current process first, then sweeps what earlier launches
 * left behind, using the identities and tokens collected since the last stop.
 */
#include "sidecar/manager.hpp"

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "sidecar/launch.hpp"
#include "sidecar/log.hpp"

namespace zorvi::sidecar {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A field that may be absent or null, else must be text.
std::optional<std::string> optional_text(const nlohmann::json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    // Throws when the value is not a string; parse_health catches that and reports it as a parse
    // failure.
    return it->get<std::string>();
}

// Every exception from parsing, a missing `status` or a wrongly typed field ends in the one catch
// below, so callers see an error value and never a throw. Unknown fields are ignored.
std::expected<HealthResponse, std::string> parse_health(const std::string& body) {
    try {
        const auto json = nlohmann::json::parse(body);
        if (!json.is_object()) throw std::invalid_argument("expected a JSON object");
        if (!json.contains("status")) throw std::invalid_argument("missing field `status`");
        return HealthResponse{
            .status = json.at("status").get<std::string>(),
            .version = optional_text(json, "version"),
            .instance_fingerprint = optional_text(json, "instance_fingerprint"),
        };
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("解析健康回應失敗：{}", error.what()));
    }
}

}  // namespace

BackendStatus KnownStatus::get() const {
    std::scoped_lock lock(m_mutex);
    BackendStatus status = m_status;
    // The port is read from the cell at each call, so an announcement that arrives after
    // launched() shows up without anyone updating m_status.
    if (m_port) status.port = m_port->load();
    return status;
}

void KnownStatus::launched(PortCell port) {
    std::scoped_lock lock(m_mutex);
    m_status = BackendStatus{};
    m_status.running = true;
    m_port = std::move(port);
}

void KnownStatus::checked(const std::optional<std::string>& version, bool healthy) {
    std::scoped_lock lock(m_mutex);
    // A check that finishes after ended() cannot bring a stopped backend back to healthy, because
    // `running` is already false by then.
    m_status.healthy = healthy && m_status.running;
    m_status.version = m_status.healthy ? version : std::nullopt;
}

// Leaves m_port attached, so get() goes on reporting the last port of a backend that no longer
// runs.
void KnownStatus::ended() {
    std::scoped_lock lock(m_mutex);
    m_status.running = false;
    m_status.healthy = false;
    m_status.version.reset();
}

void KnownStatus::set(const BackendStatus& status) {
    std::scoped_lock lock(m_mutex);
    // The port in `status` is stored but get() overrides it from the cell whenever one is
    // attached.
    m_status = status;
}

std::expected<HttpClient, std::string> make_health_client(std::chrono::milliseconds timeout) {
    return HttpClient::create(timeout, kHealthBodyLimit);
}

SidecarManager::SidecarManager(Options options) : m_options(std::move(options)) {
    // launched() is called only to attach the initial port cell; ended() then clears the running
    // flag. Before the first launch a reader therefore sees port 8080 and not running.
    m_known->launched(announced_port);
    m_known->ended();
}

SidecarManager::~SidecarManager() = default;

fs::path SidecarManager::files_dir() const {
    if (!app_dir.empty() || m_launch_dir.empty()) return app_dir;
    return m_launch_dir;
}

CleanupContext SidecarManager::cleanup_context() const {
    return CleanupContext{
        .tracked_identities = tracked_identities,
        .pid_file = files_dir() / "data" / ".pid",
        .backend_image_names = backend_image_names,
    };
}

// The order matters: program and launch folder first, because the configured port is looked up in
// that folder, then the port, then the token. Values that describe the running backend are
// replaced only once the process has started.
std::expected<void, std::string> SidecarManager::spawn() {
    auto program = resolve_backend_program(m_options.resource_dir);
    if (!program) return std::unexpected(program.error());

    platform::SpawnOptions launch;
    std::vector<std::string> image_names;
    if (program->mode == BackendProgram::Mode::Executable) {
        sidecar_log()->info("啟動後端 (exe): {}", program->path.string());
        fs::path dir = program->path.parent_path();
        // A path that is a bare file name has an empty parent, which would not do as a working
        // directory.
        if (dir.empty()) dir = m_options.resource_dir;
        launch.program = fs::absolute(program->path);
        launch.arguments = {"web"};
        launch.working_directory = dir;
        image_names = {program->path.filename().string()};
    } else {
        fs::path dir = program->path.parent_path();
        if (dir.empty()) dir = ".";
        sidecar_log()->info("啟動後端 (dev python): {}/main.py", dir.string());
        launch.program = "python3";
        launch.arguments = {"main.py", "web"};
        launch.working_directory = dir;
        image_names = platform::python_image_names();
    }
    // Set before choose_port, whose clean-up context compares the image name of a process holding
    // the port against this list.
    backend_image_names = image_names;
    // A backend given an empty ZORVI_APP_DIR keeps its files in its working
    // directory, so that is where they are read from, wherever the host runs.
    {
        std::error_code ec;
        fs::path dir = fs::absolute(launch.working_directory, ec);
        // files_dir() falls back to this value when app_dir is empty, so it has to be set before
        // the configuration is read. If the absolute path cannot be worked out, the directory is
        // kept as given.
        m_launch_dir = ec ? launch.working_directory : dir.lexically_normal();
    }

    const std::uint16_t preferred = read_config_port(files_dir());
    // May end a leftover backend of this application to win the preferred port back, and may
    // return a neighbouring port instead.
    const std::uint16_t port =
        choose_port(preferred, cleanup_context(), m_options.timing.reclaim_pause);

    auto token = generate_instance_token();
    if (!token) return std::unexpected(token.error());
    std::string fingerprint = instance_fingerprint(*token);

    // BACKEND_PORT is only a request; the port used for health checks is the one the backend
    // announces. The token entry must keep the exact name that end_leftovers searches for.
    launch.extra_environment = {
        {"ZORVI_APP_DIR", app_dir.string()},
        {"TAURI_PARENT_PID", std::to_string(platform::current_pid())},
        {"PYTHONUNBUFFERED", "1"},
        {"PYTHONIOENCODING", "utf-8"},
        {"BACKEND_PORT", std::to_string(port)},
        {"ZORVI_SIDECAR_INSTANCE_TOKEN", *token},
    };
    launch.pipe_stdout = true;
    launch.pipe_stderr = true;
    // stop() ends the whole session of the backend, which relies on the backend having one apart
    // from the host's.
    launch.new_session = true;

    auto started = platform::spawn(launch);
    if (!started) return std::unexpected(fmt::format("啟動後端程序失敗：{}", started.error()));

    expected_fingerprint = std::move(fingerprint);
    instance_token = *token;
    // Must be in place before the relays start, since they are given this cell and write to it
    // only while it holds 0. Until then port() returns 0 and probe_health sends nothing.
    announced_port = std::make_shared<std::atomic<std::uint16_t>>(0);
    m_relays.start(started->take_stdout(), started->take_stderr(), announced_port, *token);
    if (const auto pid = started->pid(); pid != 0) {
        current_identity = process_identity(pid);
        tracked_identities.push_back(*current_identity);
    }
    tracked_tokens.push_back(*token);
    current_token = *token;
    child = std::move(*started);
    m_known->launched(announced_port);
    sidecar_log()->info("已啟動後端程序，要求使用埠號 {}", port);
    return {};
}

// Returns a notice when the file was deleted or is still there after a failed delete, and nothing
// when there was no file to begin with.
std::optional<LegacyCredentialsNotice> SidecarManager::cleanup_legacy_credentials() {
    const fs::path path = files_dir() / "data" / "ADMIN_PASSWORD.txt";
    std::error_code ec;
    if (fs::remove(path, ec)) return LegacyCredentialsNotice{.file_removed = true};
    // fs::remove returns false without an error when the file does not exist, so a missing file is
    // not logged as a failure.
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
    sidecar_log()->warn("清理舊版管理員帳密檔案失敗：{}", ec.message());
    std::error_code exists_ec;
    if (fs::exists(path, exists_ec)) return LegacyCredentialsNotice{.file_removed = false};
    return std::nullopt;
}

std::expected<HttpResponse, std::string> SidecarManager::probe_health(HttpClient& client) {
    const std::uint16_t port = this->port();
    // Port 0 means that no announcement has come yet. After stop() the flag blocks requests even
    // though the cell still holds the old port.
    if (port == 0 || stopping) return std::unexpected(std::string("後端尚未就緒"));
    auto response = client.get(fmt::format("http://127.0.0.1:{}/api/health", port));
    if (!response) return std::unexpected(fmt::format("健康檢查連線失敗: {}", response.error()));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(
            fmt::format("後端狀態異常: HTTP {}", status_with_reason(response->status)));
    }
    return response;
}

std::expected<HealthResponse, std::string> SidecarManager::check_health(HttpClient& client) {
    auto response = probe_health(client);
    // A failed or oversized answer is recorded as unhealthy here, because both cases return before
    // the common update at the end.
    if (!response || response->body_too_large) m_known->checked(std::nullopt, false);
    if (!response) return std::unexpected(response.error());
    if (response->body_too_large) {
        return std::unexpected(
            fmt::format("解析健康回應失敗：answer longer than {} bytes", kHealthBodyLimit));
    }
    auto health = parse_health(response->body);
    // An answer without a fingerprint also fails, since an empty optional never equals a filled
    // one. This keeps another program, or an older backend, that answers on the same port from
    // passing as this launch. With no expected fingerprint the comparison is skipped.
    if (health && expected_fingerprint && health->instance_fingerprint != expected_fingerprint) {
        health = std::unexpected(std::string("後端執行個體指紋不符"));
    }
    m_known->checked(health ? health->version : std::nullopt, health.has_value());
    return health;
}

std::expected<HealthResponse, std::string> SidecarManager::check_health() {
    auto client = make_health_client(m_options.timing.health_timeout);
    if (!client) return std::unexpected(fmt::format("建立健康檢查連線失敗：{}", client.error()));
    return check_health(*client);
}

// The time limit is tested only between rounds, so a request begun just before it can run past it
// by its own time-out. The caller holds the manager's lock all the while.
std::expected<void, std::string> SidecarManager::wait_until_ready(std::chrono::milliseconds timeout,
                                                                  std::stop_token cancel) {
    const auto start = Clock::now();
    const auto cancelled = [] { return std::unexpected(std::string(kReadinessCancelled)); };
    while (true) {
        if (cancel.stop_requested()) return cancelled();
        const auto elapsed = Clock::now() - start;
        if (elapsed > timeout) {
            // The message shows whole seconds, rounded down: a limit of 1500 ms is reported as 1.
            return std::unexpected(
                fmt::format("等待後端就緒超時 ({}秒)",
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
        }
        bool ready = false;
        // A client that cannot be created counts as one more round that was not ready, so the loop
        // tries again until the limit.
        if (auto client = make_health_client(m_options.timing.health_timeout)) {
            client->set_cancel(cancel);
            ready = check_health(*client).has_value();
        }
        if (ready) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            sidecar_log()->info("後端已就緒 (耗時 {:.1f}秒)", seconds);
            return {};
        }
        std::mutex mutex;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up does not shorten the pause. Only
        // the poll interval or a stop request ends it, and the next round then sees the request
        // and returns the cancelled error.
        std::condition_variable_any().wait_for(lock, cancel, m_options.timing.readiness_poll,
                                               [] { return false; });
    }
}

// Reads the identity now found under the recorded pid and compares the two, so a pid that is
// merely in use is not enough.
bool SidecarManager::current_identity_alive() const {
    return current_identity && current_identity->verifiable() &&
           process_identity(current_identity->pid).same_process(*current_identity);
}

// Flags and the snapshot change first, so that readers without the lock see the backend as stopped
// while the waits below are still running. Processes are ended next, and the records they are
// found by are cleared last.
void SidecarManager::stop() {
    stopping = true;
    m_known->ended();
    monitor_generation->fetch_add(1);
    const std::uint16_t port = this->port();
    // A process that outlives SIGKILL (stuck in the kernel) is given up after a
    // while; a dropped handle leaves it to the reaper.
    const auto deadline = Clock::now() + std::chrono::seconds(5);

    // The backend was started in a session of its own, so whatever it started
    // and whatever double-forked away from it is in its process group and
    // session too: all of them end with it.
    if (child) {
        platform::ChildProcess process = std::move(*child);
        child.reset();
        if (const auto pid = process.pid(); pid != 0) {
            sidecar_log()->info("正在優雅停止監控中的後端程序 (PID: {})", pid);
            platform::kill_session_tree(pid);
        }
        // Polls until the process is reaped, waiting on it fails, or the deadline passes; the
        // handle is dropped at the end of this block in each case.
        while (!process.try_wait() && !process.wait_error() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else if (auto identity = std::exchange(current_identity, std::nullopt)) {
        if (identity->verifiable() && process_identity(identity->pid).same_process(*identity)) {
            sidecar_log()->info("正在停止後端程序 (PID: {})", identity->pid);
            platform::kill_session_tree(identity->pid);
            // The exit watcher holds the handle and reaps it; only then are the
            // process's sockets closed for sure, so a restart finds its port free.
            while (platform::process_exists(identity->pid, *identity->started_at) &&
                   Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    // Also what earlier launches, crashed or not, left behind.
    for (const auto& tracked : tracked_identities) end_leftovers(tracked, {});
    for (const auto& token : tracked_tokens) end_leftovers(std::nullopt, token);

    // Comes before the lists are cleared, because cleanup_context() copies tracked_identities, and
    // a process holding the port can be recognised by them.
    kill_stale_backend_on_port(port, cleanup_context());

    const std::size_t count = tracked_identities.size();
    tracked_identities.clear();
    tracked_tokens.clear();
    sidecar_log()->info("後端程序已停止（清理了 {} 個 PID + port {} 佔用者）", count, port);
}

// The two halves are independent: stop() calls it once per identity with no token and once per
// token with no identity. The start time goes along with the pid so that the session is tied to
// that process and not to the number alone.
void SidecarManager::end_leftovers(const std::optional<ProcessIdentity>& backend,
                                   std::string_view token) {
    if (backend && backend->verifiable()) platform::end_session(backend->pid, *backend->started_at);
    if (token.empty()) return;
    const std::string entry = fmt::format("ZORVI_SIDECAR_INSTANCE_TOKEN={}", token);
    for (const auto pid : platform::processes_with_environment(entry)) {
        platform::kill_process_tree(pid);
    }
}

// Sends a real health request when a port is known, so it can block for up to the health time-out.
BackendStatus SidecarManager::backend_status() {
    BackendStatus status;
    status.running = child.has_value() || current_identity_alive();
    status.port = port();
    if (status.running && status.port != 0) {
        if (auto health = check_health()) {
            status.healthy = true;
            status.version = health->version;
            // Handed out only after check_health has passed, so the token is not given while
            // another program answers on the port.
            status.desktop_token = instance_token;
        }
    }
    m_known->set(status);
    return status;
}

}  // namespace zorvi::sidecar
