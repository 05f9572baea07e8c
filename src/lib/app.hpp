// The host's start-up routine.
#pragma once

#include <span>

#include "shell/assets.hpp"

namespace zorvi {

struct AppOptions {
    // The interface's files served under the app's own origin.
    std::span<const shell::Asset> assets;
};

// Installs logging and the crash hook, builds the shell with its four
// windows, runs the setup step and the event loop. Returns the exit code; a
// failure to build or run the application is a panic.
int run_app(const AppOptions& options);

}  // namespace zorvi
