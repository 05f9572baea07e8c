#include "lib/app_config.hpp"

#include "platform/platform.hpp"

namespace zorvi {

std::filesystem::path app_folder(const std::filesystem::path& base) {
    return base / std::string(kIdentifier);
}

std::filesystem::path instance_lock_file() {
    return app_folder(platform::local_data_dir()) / "instance.lock";
}

std::vector<shell::WindowConfig> window_table() {
    return {
        {
            .label = "main",
            .url = "index.html",
            .title = "Zorvi",
            .size = {1200, 800},
            .min_size = shell::Size{800, 600},
            .visible = false,
            // The interface's background in its default (dark) theme, so the
            // window never shows white before the page's first frame.
            .background = "#041c1c",
        },
        {
            .label = "quick-action",
            .url = "index.html?window=quick-action",
            .title = "Quick Action",
            .size = {600, 400},
            .visible = false,
            .decorations = false,
            .transparent = true,
            .always_on_top = true,
            .skip_taskbar = true,
        },
        {
            .label = "splash",
            .url = "splash.html",
            .title = "Zorvi",
            .size = {420, 360},
            .visible = true,
            .decorations = false,
            .always_on_top = true,
            .resizable = false,
            // The splash page's own background and texts, so the window is
            // neither light nor empty before the page is there.
            .background = "#041c1c",
            .captions = {{.text = "Zorvi", .colour = "#22d3ee", .size = 28, .bold = true},
                         {.text = "AI 意識體助理", .colour = "#9ca3af", .size = 13},
                         {.text = "正在啟動後端服務...", .colour = "#6b7280", .size = 12}},
        },
        {
            .label = "orb",
            .url = "orb.html",
            .title = "Zorvi - 意識體",
            .size = {200, 180},
            .position = shell::Point{100, 100},
            .visible = false,
            .decorations = false,
            .transparent = true,
            .always_on_top = true,
            .skip_taskbar = true,
            .resizable = false,
            .shadow = false,
        },
    };
}

}  // namespace zorvi
