// A top-level window as the window table describes it, without its web view:
// what a launch shows before the web engine is loaded, and what the shell
// puts a view into. Needs GTK only.
#pragma once

#include "shell/shell.hpp"

namespace zorvi::shell {

// A hidden window of `config`'s title, size, position and decorations. A
// transparent window gets the screen's alpha visual; one with a background
// colour paints it until a child covers it.
GtkWidget* make_frame(const WindowConfig& config);

}  // namespace zorvi::shell
