// Choosing the backend's port and clearing away our own leftovers from it,
// without ever touching a process that is not provably ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/types.hpp"

namespace zorvi::sidecar {

// What the clean-up may use to recognise this application's backend.
struct CleanupContext {
    std::vector<ProcessIdentity> tracked_identities{};
    std::filesystem::path pid_file{};
    std::vector<std::string> backend_image_names{};
};

// The backend's own record of itself in data/.pid.
struct PidFileRecord {
    std::uint32_t pid = 0;
    double started_at = 0;
};
std::optional<PidFileRecord> parse_pid_file(std::string_view text);

// "web:" -> "port:" of config/config.yaml, else config/config.example.yaml, else 8080.
std::uint16_t read_config_port(const std::filesystem::path& app_dir);

// Kills the processes listening on `port` that are provably this application's
// backend; true when at least one was killed.
bool kill_stale_backend_on_port(std::uint16_t port, const CleanupContext& context);

// The preferred port when free (or freed from our own leftover), else the first
// free one of the next ten, else the preferred one all the same.
std::uint16_t choose_port(std::uint16_t preferred, const CleanupContext& context,
                          std::chrono::milliseconds reclaim_pause = std::chrono::seconds(1));

}  // namespace zorvi::sidecar
