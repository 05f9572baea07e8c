// Supervision timing for tests: the same rules, on a scale of milliseconds.
#pragma once

#include "sidecar/timing.hpp"

namespace zorvi::sidecar {

inline Timing fast_timing() {
    using namespace std::chrono_literals;
    Timing t;
    // As in the product: a healthy backend on a busy machine may take a while to
    // answer, and one slow answer would show as a disconnection.
    t.health_timeout = 3000ms;
    t.readiness_poll = 50ms;
    t.monitor_interval = 300ms;
    t.burst_reset = 60000ms;
    t.port_wait_base = 1000ms;  // the old port is free at once, so this costs nothing
    t.port_retest = 50ms;
    t.after_stale_kill = 100ms;
    t.watcher_idle = 100ms;
    t.reclaim_pause = 100ms;
    return t;
}

}  // namespace zorvi::sidecar
