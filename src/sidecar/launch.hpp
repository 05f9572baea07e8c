// The pieces of a backend launch that need no process: where the program is,
// the instance token and its fingerprint, and how its output lines are read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::sidecar {

struct BackendProgram {
    enum class Mode { Executable, DevelopmentScript };
    Mode mode = Mode::Executable;
    // The executable, or the development script `main.py`.
    std::filesystem::path path;
};

// Finds the backend: the override variable, then the packaged executables,
// then a development script. `resource_dir` is where the host keeps its resources.
std::expected<BackendProgram, std::string> resolve_backend_program(
    const std::filesystem::path& resource_dir);

// The port of a line that is exactly "ZORVI_ACTUAL_PORT=<digits>" (1..65535).
std::optional<std::uint16_t> parse_port_announcement(std::string_view line);

// A log-safe copy of a backend output line. Replaced by "[已遮蔽]": the rest of
// a line after a one-time password marker; the token after "Bearer" (any case,
// any white space between); bot tokens in URLs ("/bot<digits>:<token>"); the
// value after a key whose name ends in password, passwd, pwd, secret, token,
// api_key, apikey, api-key, access_key or private_key ("api_key=…",
// "password: …", "\"token\": \"…\""); keys of the form "sk-" and 16 or more
// letters, digits, '-' or '_'; and every occurrence of `instance_token` (the
// launch's own token) when it is not empty.
std::string mask_secrets(std::string_view line, std::string_view instance_token = {});

// 32 random bytes as 64 lowercase hex digits.
std::expected<std::string, std::string> generate_instance_token();

// First 16 hex digits of SHA-256 over the token text.
std::string instance_fingerprint(std::string_view token);

}  // namespace zorvi::sidecar
