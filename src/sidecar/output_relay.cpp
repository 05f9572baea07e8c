#include "sidecar/output_relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "sidecar/launch.hpp"
#include "sidecar/log.hpp"

namespace zorvi::sidecar {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1FU;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0FU;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07U;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0U) != 0x80U) return false;
            cp = (cp << 6U) | (cc & 0x3FU);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

void LineRelay::feed(std::string_view bytes) {
    m_pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t nl = m_pending.find('\n'); nl != std::string::npos;
         nl = m_pending.find('\n', start)) {
        deliver(std::string_view(m_pending).substr(start, nl - start));
        start = nl + 1;
    }
    m_pending.erase(0, start);
}

void LineRelay::finish() {
    if (!m_pending.empty()) deliver(m_pending);
    m_pending.clear();
}

void LineRelay::deliver(std::string_view line) {
    if (!m_relaying) return;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
        m_relaying = false;
        return;
    }
    m_on_line(line);
}

void OutputRelays::start(platform::UniqueFd stdout_fd, platform::UniqueFd stderr_fd,
                         std::shared_ptr<std::atomic<std::uint16_t>> port_cell) {
    if (stdout_fd.valid()) {
        launch(std::move(stdout_fd), [cell = std::move(port_cell)](std::string_view line) {
            if (const auto port = parse_port_announcement(line)) {
                // Only the first announcement of a launch counts.
                std::uint16_t expected = 0;
                cell->compare_exchange_strong(expected, *port);
                return;
            }
            sidecar_log()->info("[backend:stdout] {}", mask_secrets(line));
        });
    }
    if (stderr_fd.valid()) {
        launch(std::move(stderr_fd), [](std::string_view line) {
            sidecar_log()->warn("[backend:stderr] {}", mask_secrets(line));
        });
    }
}

void OutputRelays::launch(platform::UniqueFd fd, LineRelay::Handler handler) {
    // std::function needs a copyable callable, so the descriptor travels in a shared_ptr.
    auto shared_fd = std::make_shared<platform::UniqueFd>(std::move(fd));
    m_tasks.spawn([shared_fd, handler = std::move(handler)](const std::stop_token& stop) {
        LineRelay relay(handler);
        std::array<char, 8192> buffer{};
        const int fd = shared_fd->get();
        while (!stop.stop_requested()) {
            pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
            const int ready = ::poll(&pfd, 1, 200);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            if (n == 0) break;
            relay.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        relay.finish();
    });
}

}  // namespace zorvi::sidecar
