// SidecarManager: the host's one record of the backend process.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "sidecar/http_client.hpp"
#include "sidecar/output_relay.hpp"
#include "sidecar/ports.hpp"
#include "sidecar/timing.hpp"
#include "sidecar/types.hpp"

namespace zorvi::sidecar {

// A health answer is a small JSON object; more than this is not one.
inline constexpr std::size_t kHealthBodyLimit = 8 * 1024;

// The client of the health checks: the request time-out, no proxy, no
// redirects, and at most kHealthBodyLimit bytes of an answer.
std::expected<HttpClient, std::string> make_health_client(std::chrono::milliseconds timeout);

using PortCell = std::shared_ptr<std::atomic<std::uint16_t>>;
using GenerationCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// What is known of the backend without asking it, readable while the manager
// is busy (a readiness wait holds it for up to a minute): kept up to date by
// the manager's launches, checks and stops.
class KnownStatus {
  public:
    [[nodiscard]] BackendStatus get() const;
    // A new backend runs, announcing its port in `port`.
    void launched(PortCell port);
    void checked(const std::optional<std::string>& version, bool healthy);
    void ended();
    void set(const BackendStatus& status);

  private:
    mutable std::mutex m_mutex;
    BackendStatus m_status;
    PortCell m_port;
};

// Every member is guarded by the lock of the Guarded<SidecarManager> that owns it;
// operations expect that lock to be held by their caller.
inline constexpr std::string_view kReadinessCancelled = "等待後端就緒已取消";

class SidecarManager {
  public:
    struct Options {
        // Where the host keeps its resources; the backend program is looked up from here.
        std::filesystem::path resource_dir = ".";
        Timing timing;
    };

    SidecarManager() : SidecarManager(Options{}) {}
    explicit SidecarManager(Options options);
    SidecarManager(const SidecarManager&) = delete;
    SidecarManager& operator=(const SidecarManager&) = delete;
    ~SidecarManager();

    // The backend started last; the exit watcher takes it out while it waits on it.
    std::optional<platform::ChildProcess> child;
    std::optional<ProcessIdentity> current_identity;
    // Every backend started since the last stop.
    std::vector<ProcessIdentity> tracked_identities;
    // The instance tokens of those launches, and of the last one: whatever a
    // backend starts inherits its token, which tells it apart once it has left
    // the backend's process tree, group and session.
    std::vector<std::string> tracked_tokens;
    std::string current_token;
    // Base of the backend's files and the value of ZORVI_APP_DIR; empty means
    // the working directory the backend is started in, which is where such a
    // backend keeps them (see files_dir).
    std::filesystem::path app_dir;
    std::vector<std::string> backend_image_names;
    std::optional<std::string> expected_fingerprint;
    // The launch's instance token. The host's own pages get it with the status, once the
    // backend on the port has shown its fingerprint: it makes their requests the local
    // administrator's.
    std::optional<std::string> instance_token;
    // Replaced by a fresh cell holding 0 at every launch, so a late announcement
    // of an earlier backend lands in a cell nobody reads any more.
    PortCell announced_port = std::make_shared<std::atomic<std::uint16_t>>(8080);
    GenerationCounter monitor_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint32_t restart_count = 0;
    std::uint32_t max_restarts = 3;
    bool stopping = false;

    [[nodiscard]] const Options& options() const { return m_options; }
    [[nodiscard]] std::uint16_t port() const { return announced_port->load(); }

    // Finds the program, picks the port, hands out a fresh token and starts the backend.
    std::expected<void, std::string> spawn();

    // Deletes the password file older backends left behind.
    std::optional<LegacyCredentialsNotice> cleanup_legacy_credentials();

    // One health request with the fingerprint check, on a fresh client or on `client`.
    std::expected<HealthResponse, std::string> check_health();
    std::expected<HealthResponse, std::string> check_health(HttpClient& client);
    // The request alone: success on any 2xx answer.
    std::expected<HttpResponse, std::string> probe_health(HttpClient& client);

    // Polls health until it passes or `timeout` has elapsed. A stop request on
    // `cancel` ends the wait at once with kReadinessCancelled, also in the middle
    // of a request.
    std::expected<void, std::string> wait_until_ready(std::chrono::milliseconds timeout,
                                                      std::stop_token cancel = {});

    // Stops the backend and everything recorded for it; leaves `stopping` set.
    void stop();

    // Ends what a backend that has ended, or is being stopped, left running:
    // every process of the session and group it created, and every process
    // that carries its instance token.
    void end_leftovers(const std::optional<ProcessIdentity>& backend, std::string_view token);

    BackendStatus backend_status();
    // The last known status, shared with whoever must answer without the lock.
    [[nodiscard]] const std::shared_ptr<KnownStatus>& known_status() const { return m_known; }

    // Whether the recorded identity still denotes a live process.
    [[nodiscard]] bool current_identity_alive() const;

    [[nodiscard]] CleanupContext cleanup_context() const;

    // The folder of the backend's files (data/.pid, config/, the old password
    // file): `app_dir`, or when that is empty the absolute working directory of
    // the last launch (before any launch, `app_dir` as it is).
    [[nodiscard]] std::filesystem::path files_dir() const;

  private:
    Options m_options;
    std::filesystem::path m_launch_dir;
    OutputRelays m_relays;
    std::shared_ptr<KnownStatus> m_known = std::make_shared<KnownStatus>();
};

}  // namespace zorvi::sidecar
