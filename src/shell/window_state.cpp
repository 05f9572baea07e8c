/*
 * Turns window geometry into JSON text and back. Loading reads the whole file and hands its text
 * to the parser, which drops an entry with a bad number instead of failing the load; saving
 * serialises the map and has the platform layer replace the file. The functions share no state,
 * but the parser looks up the same key names that the serialiser writes, so a key renamed in one
 * must be renamed in the other.
 */
#include "shell/window_state.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace zorvi::shell {

using nlohmann::json;

namespace {
// The X protocol's coordinates are 16-bit.
constexpr std::int64_t kMaxCoordinate = 32767;
}  // namespace

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    // With exceptions off, broken text gives a discarded value, which is not an object, so the
    // next check covers syntax errors as well as a root of another type.
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return states;
    for (const auto& [label, entry] : root.items()) {
        if (!entry.is_object()) continue;
        // Coordinates and sizes beyond what a screen can have are not
        // geometry; a narrowing read would wrap them into some other place.
        const auto integer = [&](const char* key, std::int64_t low,
                                 std::int64_t high) -> std::optional<int> {
            const auto it = entry.find(key);
            if (it == entry.end()) return std::nullopt;
            // The parser stores plain non-negative integers as unsigned, and reading a huge one as
            // signed would make it negative. The upper bound is therefore compared unsigned,
            // before any cast: 40000 for x exceeds 32767 and gives nothing.
            if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                if (v > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(v) < low)
                    return std::nullopt;
                return static_cast<int>(v);
            }
            if (!it->is_number_integer()) return std::nullopt;
            const auto v = it->get<std::int64_t>();
            if (v < low || v > high) return std::nullopt;
            return static_cast<int>(v);
        };
        // A missing flag, or one of another type, takes the fallback and keeps the entry; a bad
        // number drops it.
        const auto flag = [&](const char* key, bool fallback) {
            const auto it = entry.find(key);
            return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        auto x = integer("x", -kMaxCoordinate, kMaxCoordinate),
             y = integer("y", -kMaxCoordinate, kMaxCoordinate),
             width = integer("width", 1, kMaxCoordinate),
             height = integer("height", 1, kMaxCoordinate);
        if (!x || !y || !width || !height) continue;
        states[label] = WindowGeometry{
            .x = *x,
            .y = *y,
            .width = *width,
            .height = *height,
            .maximized = flag("maximized", false),
            .decorated = flag("decorated", true),
            .fullscreen = flag("fullscreen", false),
        };
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    // Starting from an explicit object makes an empty map serialise as {} and not null, which the
    // parser would also read as no entries.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [label, g] : states) {
        root[label] = {{"x", g.x},
                       {"y", g.y},
                       {"width", g.width},
                       {"height", g.height},
                       {"maximized", g.maximized},
                       {"decorated", g.decorated},
                       {"fullscreen", g.fullscreen}};
    }
    return root.dump(2);
}

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_states(text.str());
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    return platform::replace_file(file, serialize_window_states(states)).has_value();
}

}  // namespace zorvi::shell
