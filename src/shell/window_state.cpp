#include "shell/window_state.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zorvi::shell {

using nlohmann::json;

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return states;
    for (const auto& [label, entry] : root.items()) {
        if (!entry.is_object()) continue;
        const auto integer = [&](const char* key) -> std::optional<int> {
            const auto it = entry.find(key);
            if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
            return it->get<int>();
        };
        const auto flag = [&](const char* key, bool fallback) {
            const auto it = entry.find(key);
            return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        auto x = integer("x"), y = integer("y"), width = integer("width"),
             height = integer("height");
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) continue;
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
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << serialize_window_states(states);
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, file, ec);
    return !ec;
}

}  // namespace zorvi::shell
