// Records the host exchanges with the backend service and with the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvi::sidecar {

// A process id plus its creation time, so that a reused pid is never mistaken
// for the process the host started.
struct ProcessIdentity {
    std::uint32_t pid = 0;
    // Seconds since the Unix epoch; absent when the process is gone or unreadable.
    std::optional<double> started_at;

    // Same pid and both creation times known and less than 1 ms apart.
    [[nodiscard]] bool same_process(const ProcessIdentity& other) const;
    // A non-zero pid with a known creation time, i.e. something that can be re-checked.
    [[nodiscard]] bool verifiable() const { return pid != 0 && started_at.has_value(); }
};

// Reads the identity of a live process now (absent `started_at` when it is not running).
ProcessIdentity process_identity(std::uint32_t pid);

// Answer of GET /api/health.
struct HealthResponse {
    std::string status;
    std::optional<std::string> version;
    std::optional<std::string> instance_fingerprint;
};

// What `get_backend_status` reports.
struct BackendStatus {
    bool running = false;
    bool healthy = false;
    std::uint16_t port = 0;
    std::optional<std::string> version;
    // The instance token, only while healthy; for the host's pages alone.
    std::optional<std::string> desktop_token;
};

// Sent to the main window when an older backend left its administrator password on disk.
struct LegacyCredentialsNotice {
    bool legacy_detected = true;
    bool file_removed = false;
    std::string username = "admin";
};

// JSON with the members in their documented order.
nlohmann::ordered_json to_json(const HealthResponse& health);
nlohmann::ordered_json to_json(const BackendStatus& status);
nlohmann::ordered_json to_json(const LegacyCredentialsNotice& notice);

}  // namespace zorvi::sidecar
