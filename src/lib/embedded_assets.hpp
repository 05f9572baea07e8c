// The interface's files compiled into the executable (generated at build time).
#pragma once

#include <span>

#include "shell/assets.hpp"

namespace zorvi {

std::span<const shell::Asset> embedded_assets();

}  // namespace zorvi
