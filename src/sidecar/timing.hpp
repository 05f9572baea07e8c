// The supervision's time constants. The defaults are the product's values;
// tests construct shorter ones instead of editing these.
#pragma once

#include <chrono>

namespace zorvi::sidecar {

using std::chrono::milliseconds;

struct Timing {
    milliseconds health_timeout{3000};      // one health request, start to end
    milliseconds readiness_timeout{60000};  // first wait for the backend after start-up
    milliseconds readiness_poll{500};
    milliseconds monitor_interval{10000};  // between two health polls
    milliseconds burst_reset{60000};       // a backend up longer than this starts a new burst
    milliseconds port_wait_base{2000};     // wait for the old port on restart n: base * 2^(n-1)
    milliseconds port_retest{500};
    milliseconds after_stale_kill{2000};  // pause after killing a leftover during a restart
    milliseconds watcher_idle{1000};      // exit watcher's pause while there is no child
    milliseconds reclaim_pause{1000};     // wait after killing a leftover on the preferred port
};

}  // namespace zorvi::sidecar
