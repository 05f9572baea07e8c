// The real host with the probe pages in place of the interface.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lib/app.hpp"

namespace zorvi {
std::span<const shell::Asset> functional_test_pages();
}

namespace {

// Deep enough to overflow any stack; the volatile frame keeps the recursion.
int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return overflow(depth + 1) + frame[0];
}

}  // namespace

int main() {
    // SIGUSR1 overflows the main thread's stack: the crash hook must report it
    // also once the web engine and the bridge are in use.
    g_unix_signal_add(
        SIGUSR1, [](gpointer) -> gboolean { return overflow(0) != 0; }, nullptr);
    const int code =
        zorvi::run_app({.assets = zorvi::functional_test_pages(), .mock_capture_devices = true});
    std::fflush(nullptr);
    std::_Exit(code);
}
