// How page-driven notifications reach the desktop: a few at once, then one
// every interval; what comes in between is coalesced into the latest of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zorvi {

class NotificationThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Note {
        std::string title{};
        std::string body{};
        // How many notifications this one stands for (itself included).
        std::size_t count = 1;
    };

    // A burst of `burst` notifications is shown at once; after it, one every `interval`.
    explicit NotificationThrottle(std::size_t burst = 3,
                                  std::chrono::milliseconds interval = std::chrono::seconds(2))
        : m_burst(burst), m_interval(interval), m_credit(static_cast<double>(burst)) {}

    // The note to show now, or nothing when it is held: a held note replaces
    // the one held before and counts it.
    std::optional<Note> offer(Note note, Clock::time_point now) {
        refill(now);
        if (!m_held && m_credit >= 1) {
            m_credit -= 1;
            return note;
        }
        note.count += m_held ? m_held->count : 0;
        m_held = std::move(note);
        return std::nullopt;
    }

    // The held note once its turn has come.
    std::optional<Note> take_due(Clock::time_point now) {
        refill(now);
        if (!m_held || m_credit < 1) return std::nullopt;
        m_credit -= 1;
        auto note = std::move(m_held);
        m_held.reset();
        return note;
    }

    // When the held note's turn comes; nothing while none is held.
    [[nodiscard]] std::optional<Clock::time_point> due_at() const {
        if (!m_held) return std::nullopt;
        const double missing = m_credit >= 1 ? 0 : 1 - m_credit;
        return m_refilled_at + std::chrono::duration_cast<Clock::duration>(missing * m_interval);
    }

  private:
    void refill(Clock::time_point now) {
        if (m_refilled_at != Clock::time_point{} && now > m_refilled_at) {
            const double gained = std::chrono::duration<double>(now - m_refilled_at) /
                                  std::chrono::duration<double>(m_interval);
            m_credit = std::min(static_cast<double>(m_burst), m_credit + gained);
        }
        if (now > m_refilled_at) m_refilled_at = now;
    }

    std::size_t m_burst;
    std::chrono::milliseconds m_interval;
    double m_credit;
    Clock::time_point m_refilled_at{};
    std::optional<Note> m_held;
};

}  // namespace zorvi
