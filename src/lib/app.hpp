// The host's start-up routine.
#pragma once

#include <span>

#include "lib/launch.hpp"
#include "shell/assets.hpp"

namespace zorvi {

struct AppOptions {
    // The interface's files served under the app's own origin.
    std::span<const shell::Asset> assets;
    // Only a development build reads ZORVI_DEV_URL: any origin it names would
    // get the bridge.
    bool development_build = false;
    // Stand-in capture devices for the pages (the functional tests).
    bool mock_capture_devices = false;
    // What the launcher already did, if it ran.
    const Launch* launch = nullptr;
};

// Installs logging and the crash hook, builds the shell with its four
// windows, runs the setup step and the event loop. Returns the exit code; a
// failure to build or run the application is a panic.
int run_app(const AppOptions& options);

}  // namespace zorvi
