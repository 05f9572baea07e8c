// The two log targets of the host: `zorvi_lib` and `zorvi_lib::sidecar`.
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace zorvi {

// Creates (once) the two named loggers writing to standard error, with the
// level taken from SPDLOG_LEVEL; only errors when it is unset.
void install_logger();

std::shared_ptr<spdlog::logger> app_log();
std::shared_ptr<spdlog::logger> sidecar_log();

}  // namespace zorvi
