#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "lib/app.hpp"
#include "lib/embedded_assets.hpp"

int main() {
#ifdef ZORVI_DEVELOPMENT_BUILD
    constexpr bool kDevelopmentBuild = true;
#else
    constexpr bool kDevelopmentBuild = false;
#endif
    const int code = zorvi::run_app(
        {.assets = zorvi::embedded_assets(), .development_build = kDevelopmentBuild});
    // Background tasks may still hold the shared state; end without running
    // destructors under them.
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(code);
}
