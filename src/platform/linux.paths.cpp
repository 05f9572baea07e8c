// Folders, names and the environment.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"

namespace zorvi::platform {
namespace {

// A non-empty HOME wins, then the password entry of the real user id. The final "/" means xdg_dir
// has a folder to append to even when both are missing.
std::filesystem::path home_dir() {
    if (auto home = env("HOME"); home && !home->empty()) return *home;
    // getpwuid_r puts the strings of the entry in this buffer, so pw_dir points into it and must
    // be copied into the returned path before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry also yields 0, with result left null, so the return code alone is
    // not enough.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

// An XDG base directory: the variable when it holds an absolute path (relative
// ones are to be ignored), else the default under the home folder.
std::filesystem::path xdg_dir(const char* variable, const char* default_below_home) {
    if (auto value = env(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    return home_dir() / default_below_home;
}

}  // namespace

std::filesystem::path roaming_data_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path local_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path local_state_dir() {
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> local_app_data_env() {
    auto value = env("LOCALAPPDATA");
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::string host_name() {
    // gethostname may leave a truncated name unterminated; the zeroed last byte, kept out of the
    // size passed, ends the string regardless.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return buffer;
}

// Keeps unset (nullopt) apart from set but empty (""); callers here test for empty themselves.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace zorvi::platform
