/*
 * Sets up two spdlog loggers that share one stderr sink, and hands them out. Each accessor
 * installs them on first use and caches the pointer in a static, so callers need no set-up call of
 * their own.
 */
#include "sidecar/log.hpp"

#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace zorvi {

namespace {

constexpr const char* kAppTarget = "zorvi_lib";
constexpr const char* kSidecarTarget = "zorvi_lib::sidecar";

std::shared_ptr<spdlog::logger> named(const char* name) {
    install_logger();
    return spdlog::get(name);
}

}  // namespace

void install_logger() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        for (const char* name : {kAppTarget, kSidecarTarget}) {
            auto logger = std::make_shared<spdlog::logger>(name, sink);
            logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v",
                                spdlog::pattern_time_type::utc);
            spdlog::register_logger(logger);
        }
        spdlog::set_level(spdlog::level::err);
        // Runs after set_level so that a level from the environment replaces the error default; in
        // the other order the default would overwrite it.
        spdlog::cfg::load_env_levels();
    });
}

std::shared_ptr<spdlog::logger> app_log() {
    static const auto logger = named(kAppTarget);
    return logger;
}

std::shared_ptr<spdlog::logger> sidecar_log() {
    static const auto logger = named(kSidecarTarget);
    return logger;
}

}  // namespace zorvi
