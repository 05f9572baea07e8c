// The smallest host: launches the backend as the application does (program,
// port and environment from its working directory and environment), waits until
// it is ready (so it has nothing left to write to its pipes), prints its pid and
// then waits to be killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "sidecar/manager.hpp"

int main() {
    zorvi::sidecar::SidecarManager manager;
    if (auto started = manager.spawn(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    if (auto ready = manager.wait_until_ready(std::chrono::seconds(30)); !ready) {
        std::fprintf(stderr, "%s\n", ready.error().c_str());
        return 1;
    }
    std::printf("%u\n", manager.child->pid());
    std::fflush(stdout);
    for (;;) ::pause();
}
