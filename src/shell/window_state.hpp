// Remembered window geometry, kept in a small JSON file between runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::shell {

// Size, position and the maximised, decorated and full-screen flags; never
// visibility.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// Parses the file's text; entries that are malformed or have no positive
// size are dropped, and a text that is not a JSON object gives no entries.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// Reading a missing or unreadable file gives no entries. Writing replaces the
// file atomically (temporary file + rename) and creates the folder.
WindowStates load_window_states(const std::filesystem::path& file);
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace zorvi::shell
