/*
 * Builds and compares process identities and turns the status records into JSON. The JSON type
 * keeps insertion order, so the order of the assignments is the order of the output.
 */
#include "sidecar/types.hpp"

#include <cmath>

#include "platform/platform.hpp"

namespace zorvi::sidecar {

bool ProcessIdentity::same_process(const ProcessIdentity& other) const {
    // An unknown start time matches nothing, not even another unknown one. With equal pids, 100.0
    // and 100.0004 match, while 100.0 and 100.002 do not.
    return pid == other.pid && started_at && other.started_at &&
           std::abs(*started_at - *other.started_at) < 0.001;
}

ProcessIdentity process_identity(std::uint32_t pid) {
    // Pid 0 skips the platform lookup and gives an identity that is never verifiable.
    if (pid == 0) return {.pid = 0, .started_at = std::nullopt};
    return {.pid = pid, .started_at = platform::process_start_time(pid)};
}

namespace {
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    // An absent text becomes null, so its key still appears in the object.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const HealthResponse& health) {
    nlohmann::ordered_json json;
    json["status"] = health.status;
    json["version"] = text_or_null(health.version);
    json["instance_fingerprint"] = text_or_null(health.instance_fingerprint);
    return json;
}

nlohmann::ordered_json to_json(const BackendStatus& status) {
    nlohmann::ordered_json json;
    json["running"] = status.running;
    json["healthy"] = status.healthy;
    json["port"] = status.port;
    json["version"] = text_or_null(status.version);
    json["desktop_token"] = text_or_null(status.desktop_token);
    return json;
}

nlohmann::ordered_json to_json(const LegacyCredentialsNotice& notice) {
    nlohmann::ordered_json json;
    json["legacy_detected"] = notice.legacy_detected;
    json["file_removed"] = notice.file_removed;
    json["username"] = notice.username;
    return json;
}

}  // namespace zorvi::sidecar
