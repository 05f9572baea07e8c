// The host commands the interface invokes through the bridge.
#pragma once

#include <vector>

#include "lib/app_state.hpp"
#include "shell/shell.hpp"

namespace zorvi {

std::vector<shell::CommandSpec> command_table(AppState& state);

}  // namespace zorvi
