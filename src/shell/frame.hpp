// A top-level window as the window table describes it, without its web view:
// what a launch shows before the web engine is loaded, and what the shell
// puts a view into. Needs GTK only.
#pragma once

#include <chrono>

#include "shell/shell.hpp"

namespace zorvi::shell {

// How long each step of the start-up waits for the one before: the windows
// that show at start to be mapped and drawn, their pages to load.
inline constexpr std::chrono::milliseconds kMapWait{2000};

// Opens the display (false: there is none). Pages drawn in software need no
// GL in this process, so neither GDK nor EGL loads a GL driver here then; a
// value set by the user wins. The first call must come before any thread
// starts: it sets variables of the environment; later calls find the display
// open and do nothing.
bool open_display(bool hardware_acceleration);

// A hidden window of `config`'s title, size, position and decorations. A
// transparent window gets the screen's alpha visual; one with a background
// colour paints it until a child covers it.
GtkWidget* make_frame(const WindowConfig& config);

}  // namespace zorvi::shell
