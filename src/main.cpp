#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "lib/app.hpp"
#include "lib/embedded_assets.hpp"

int main() {
    const int code = zorvi::run_app({.assets = zorvi::embedded_assets()});
    // Background tasks may still hold the shared state; end without running
    // destructors under them.
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(code);
}
