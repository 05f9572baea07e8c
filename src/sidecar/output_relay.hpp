// The tasks that read a backend's standard output and error into the log,
// picking up its port announcement on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "sidecar/task_set.hpp"

namespace zorvi::sidecar {

// Splits a byte stream into lines ("\n" or "\r\n" removed) and hands each to
// `on_line`. Bytes that are not UTF-8 become U+FFFD and the relay goes on, so a
// stray byte never hides what follows (a port announcement included). A line
// longer than `max_line` bytes is handed over cut to that length with
// kCutMarker appended, and the rest of it is skipped: the relay never holds
// more than `max_line` bytes, and gives back what a long line made it grow to.
class LineRelay {
  public:
    static constexpr std::size_t kDefaultMaxLine = 64 * 1024;
    static constexpr std::string_view kCutMarker = "…[已截斷]";

    using Handler = std::function<void(std::string_view line)>;
    explicit LineRelay(Handler on_line, std::size_t max_line = kDefaultMaxLine)
        : m_on_line(std::move(on_line)), m_max_line(max_line) {}

    void feed(std::string_view bytes);
    void finish();
    // What the relay holds of an unfinished line, and the room kept for it.
    [[nodiscard]] std::size_t pending() const { return m_pending.size(); }
    [[nodiscard]] std::size_t capacity() const { return m_pending.capacity(); }

  private:
    void deliver(std::string_view line, bool cut = false);
    void release();

    Handler m_on_line;
    std::size_t m_max_line;
    std::string m_pending;
    // Inside the rest of a line that was already handed over cut.
    bool m_skipping = false;
};

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Owns the relay threads of all launches; they end at end of stream, or at
// shutdown when the owner is destroyed.
class OutputRelays {
  public:
    OutputRelays() = default;
    OutputRelays(const OutputRelays&) = delete;
    OutputRelays& operator=(const OutputRelays&) = delete;

    // `instance_token` is the launch's token: it never reaches the log.
    void start(platform::UniqueFd stdout_fd, platform::UniqueFd stderr_fd,
               std::shared_ptr<std::atomic<std::uint16_t>> port_cell, std::string instance_token);

  private:
    void launch(platform::UniqueFd fd, LineRelay::Handler handler);

    TaskSet m_tasks;
};

}  // namespace zorvi::sidecar
