/*
 * Turns the raw output pipes of a backend into log lines and picks its port out of standard
 * output. Each pipe gets a task that polls, reads chunks and feeds them to its own LineRelay,
 * which joins partial lines and repairs their encoding before calling the handler. The handlers
 * mask secrets before logging; the one for standard output first tries each line as a port
 * announcement and stores the first port in the shared cell.
 */
#include "sidecar/output_relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "sidecar/launch.hpp"
#include "sidecar/log.hpp"

namespace zorvi::sidecar {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past the
    // Unicode range, so neither is accepted as a lead byte.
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
        return 0;
    }
    // The last byte needed is at i + extra. With two bytes left of a three-byte sequence at i = 0,
    // 0 + 2 >= 2 holds and the sequence is rejected before anything is read past the end.
    if (i + extra >= text.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0U) != 0x80U) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6U) | (cc & 0x3FU);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

// `text` without a UTF-8 sequence that its end cuts short.
std::string_view without_cut_sequence(std::string_view text) {
    // A cut sequence is at most three bytes long, so looking further back is pointless. For a text
    // ending in E4 BD, the second step finds a lead byte of length 3 with only 2 bytes present,
    // and both are removed.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0U) == 0x80U) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) text.remove_suffix(back);
        break;
    }
    return text;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // Advances by a single byte so that valid text right after a bad byte survives: E4 41
            // becomes U+FFFD followed by "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Chunks may break anywhere, even inside a character or between "\r" and "\n"; m_pending carries
// the unfinished line to the next call. Handlers run synchronously in here.
void LineRelay::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        if (m_skipping) {
            if (nl == std::string_view::npos) return;
            m_skipping = false;
        } else if (m_pending.size() + part.size() > m_max_line) {
            // Keep what fits, hand it over cut, and skip to the end of the line.
            const std::size_t room = m_max_line - m_pending.size();
            m_pending.append(part.substr(0, room));
            deliver(without_cut_sequence(m_pending), true);
            release();
            if (nl == std::string_view::npos) {
                m_skipping = true;
                return;
            }
        } else if (nl == std::string_view::npos) {
            m_pending.append(part);
            return;
        } else if (m_pending.empty()) {
            // A line that lies whole within the chunk is passed on without being copied into
            // m_pending.
            deliver(part);
        } else {
            m_pending.append(part);
            deliver(m_pending);
            m_pending.clear();
        }
        // Each path that gets here has found a newline; the others have returned. Otherwise nl + 1
        // would wrap to 0 and the loop would never end.
        bytes.remove_prefix(nl + 1);
    }
}

void LineRelay::finish() {
    // A last line without a newline still counts, for example one written just before the backend
    // ended.
    if (!m_pending.empty()) deliver(m_pending);
    release();
    m_skipping = false;
}

void LineRelay::release() {
    // clear() keeps the room a long line made; a fresh string gives it back.
    std::string().swap(m_pending);
}

void LineRelay::deliver(std::string_view line, bool cut) {
    // On a cut line a final "\r" is just a byte in the middle of the text, so it stays.
    if (!cut && line.ends_with('\r')) line.remove_suffix(1);
    if (is_valid_utf8(line) && !cut) {
        // The view may point into the read buffer or m_pending, so a handler must copy what it
        // wants to keep.
        m_on_line(line);
        return;
    }
    std::string text = to_valid_utf8(line);
    if (cut) text.append(kCutMarker);
    m_on_line(text);
}

void OutputRelays::start(platform::UniqueFd stdout_fd, platform::UniqueFd stderr_fd,
                         std::shared_ptr<std::atomic<std::uint16_t>> port_cell,
                         std::string instance_token) {
    // Shared because both handlers use the token from their own tasks after this call has
    // returned.
    auto token = std::make_shared<const std::string>(std::move(instance_token));
    if (stdout_fd.valid()) {
        launch(std::move(stdout_fd), [cell = std::move(port_cell), token](std::string_view line) {
            if (const auto port = parse_port_announcement(line)) {
                // Only the first announcement of a launch counts.
                std::uint16_t expected = 0;
                // Succeeds only while the cell holds 0. Later announcements change nothing, and
                // they are not logged either.
                cell->compare_exchange_strong(expected, *port);
                return;
            }
            sidecar_log()->info("[backend:stdout] {}", mask_secrets(line, *token));
        });
    }
    if (stderr_fd.valid()) {
        launch(std::move(stderr_fd), [token](std::string_view line) {
            sidecar_log()->warn("[backend:stderr] {}", mask_secrets(line, *token));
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
            // The 200 ms limit lets a silent pipe notice a stop request; a time-out or an
            // interrupted call goes back to the loop condition.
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
        // Runs after end of stream, a read error or a stop request alike, so a pending partial
        // line is delivered in each case.
        relay.finish();
    });
}

}  // namespace zorvi::sidecar
