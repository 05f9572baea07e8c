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
// `on_line` until the first line that is not valid UTF-8. After that it keeps
// draining silently so the writer can never block on a full pipe.
class LineRelay {
  public:
    using Handler = std::function<void(std::string_view line)>;
    explicit LineRelay(Handler on_line) : m_on_line(std::move(on_line)) {}

    void feed(std::string_view bytes);
    void finish();
    [[nodiscard]] bool relaying() const { return m_relaying; }

  private:
    void deliver(std::string_view line);

    Handler m_on_line;
    std::string m_pending;
    bool m_relaying = true;
};

bool is_valid_utf8(std::string_view text);

// Owns the relay threads of all launches; they end at end of stream, or at
// shutdown when the owner is destroyed.
class OutputRelays {
  public:
    OutputRelays() = default;
    OutputRelays(const OutputRelays&) = delete;
    OutputRelays& operator=(const OutputRelays&) = delete;

    void start(platform::UniqueFd stdout_fd, platform::UniqueFd stderr_fd,
               std::shared_ptr<std::atomic<std::uint16_t>> port_cell);

  private:
    void launch(platform::UniqueFd fd, LineRelay::Handler handler);

    TaskSet m_tasks;
};

}  // namespace zorvi::sidecar
