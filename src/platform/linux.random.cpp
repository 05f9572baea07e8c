#include <sys/random.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvi::platform {

bool fill_random(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Large requests may come back short; a signal may interrupt a wait for
        // the pool at early boot.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zorvi::platform
