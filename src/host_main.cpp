// The host library's entry point, called by the launcher (src/main.cpp).
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "lib/app.hpp"
#include "lib/embedded_assets.hpp"
#include "lib/launch.hpp"

extern "C" __attribute__((visibility("default"))) void zorvi_host_main(
    const zorvi::Launch* launch) {
#ifdef ZORVI_DEVELOPMENT_BUILD
    constexpr bool kDevelopmentBuild = true;
#else
    constexpr bool kDevelopmentBuild = false;
#endif
    const int code = zorvi::run_app({.assets = zorvi::embedded_assets(),
                                     .development_build = kDevelopmentBuild,
                                     .launch = launch});
    // Background tasks may still hold the shared state; end without running
    // destructors under them.
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(code);
}
