// The host's fixed configuration: identity, windows and content policy.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace zorvi {

inline constexpr std::string_view kProductName = "Zorvi";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.zorvi.app";
// The scheme and host of the app's own origin, "zorvi://localhost".
inline constexpr std::string_view kScheme = "zorvi";
inline constexpr std::string_view kHost = "localhost";

inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; connect-src 'self' "
    "ws://localhost:* "
    "http://localhost:* ws://127.0.0.1:* http://127.0.0.1:*; img-src 'self' data: blob: https:; "
    "style-src "
    "'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:; base-uri 'self'; "
    "frame-ancestors 'none'";

// Pages draw in software: GPU compositing costs the web process far more memory.
inline constexpr bool kHardwareAcceleration = false;

// Where a development build finds the interface's development server.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";

// The program's folder under a per-user base folder.
std::filesystem::path app_folder(const std::filesystem::path& base);

// The file whose lock keeps one instance per user.
std::filesystem::path instance_lock_file();

// The four windows, in creation order: main, quick-action, splash, orb.
std::vector<shell::WindowConfig> window_table();

}  // namespace zorvi
