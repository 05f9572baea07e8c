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
            // The splash page's own background, so no light frame comes first.
            .background = "#041c1c",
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
