// Shared fixtures of the supervision tests: temporary folders with a copy of
// the fake backend, environment overrides, log capture, event recording and
// ports held by the test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "sidecar/events.hpp"
#include "sidecar/log.hpp"

namespace zorvi::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls on the calling thread, with 20 ms between calls, and returns as soon as the predicate
// holds. The predicate may run many times, so it should only observe state. Its own running time
// is not cut short: a predicate that blocks on a lock can carry the wait past the timeout.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. It also means a zero timeout checks once instead of failing unseen.
    return done();
}

// Owns one directory tree for its lifetime. Copying is disabled because two owners would each
// remove the same tree.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        // The random number and the process id are joined without a separator: 12 and 345 give
        // "zorvi-test-12345". Together they keep test processes running at the same time apart.
        m_path = fs::temp_directory_path() /
                 ("zorvi-test-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing; a filesystem exception leaving
        // this destructor would end the test process.
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

    // Missing parent folders are created first, so "config/config.yaml" works in an empty
    // directory. An existing file is replaced. The temporary stream closes at the end of its
    // statement, so the text can be read by other processes once the path is returned.
    fs::path write(const fs::path& relative, const std::string& text) const {
        const fs::path file = m_path / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

#ifdef ZORVI_FAKE_BACKEND
    // A copy of the fake backend, so everything it writes lands in this folder.
    [[nodiscard]] fs::path fake_backend() const {
        const fs::path target = m_path / "fake_backend.py";
        if (!fs::exists(target)) fs::copy_file(ZORVI_FAKE_BACKEND, target);
        return target;
    }

#endif

  private:
    fs::path m_path;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv below.
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    // Empty when the variable was not set before, which differs from being set to an empty string:
    // the destructor then unsets it instead of restoring a value.
    std::optional<std::string> m_old;
};

struct LogRecord {
    spdlog::level::level_enum level;
    std::string logger;
    std::string text;
};

// Records what the two host loggers write while it lives.
class LogCapture {
  public:
    LogCapture() : m_sink(std::make_shared<Sink>()) {
        for (const auto& logger : {app_log(), sidecar_log()}) {
            // Both loggers share one sink, so their records land in a single list in order of
            // arrival; LogRecord::logger tells them apart.
            logger->sinks().push_back(m_sink);
            logger->set_level(spdlog::level::trace);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        for (const auto& logger : {app_log(), sidecar_log()}) {
            // Compares shared pointers, so only this capture's sink is removed and the loggers'
            // other sinks stay.
            std::erase(logger->sinks(), m_sink);
            logger->set_level(spdlog::level::err);
        }
    }

    // Returns a copy made under the lock, so has() and any_contains() can search it while other
    // threads go on logging.
    [[nodiscard]] std::vector<LogRecord> records() const {
        std::scoped_lock lock(m_sink->records_mutex);
        return m_sink->records;
    }
    // Needs the exact level and the whole message; any_contains() accepts a fragment at any level.
    [[nodiscard]] bool has(spdlog::level::level_enum level, const std::string& text) const {
        for (const auto& r : records()) {
            if (r.level == level && r.text == text) return true;
        }
        return false;
    }
    [[nodiscard]] bool any_contains(const std::string& part) const {
        for (const auto& r : records()) {
            if (r.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<LogRecord> records;

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::scoped_lock lock(records_mutex);
            // The message only refers to the caller's buffers, so name and text are copied before
            // the call returns.
            records.push_back({msg.level,
                               std::string(msg.logger_name.begin(), msg.logger_name.end()),
                               std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> m_sink;
};

struct RecordedEvent {
    std::string window;  // empty: every window
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingSink : public sidecar::EventSink {
  public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::scoped_lock lock(m_mutex);
        m_events.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view window, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        std::scoped_lock lock(m_mutex);
        m_events.push_back({std::string(window), std::string(event), payload});
    }
    [[nodiscard]] std::vector<RecordedEvent> events() const {
        std::scoped_lock lock(m_mutex);
        return m_events;
    }
    // Payloads of one event name, in order.
    [[nodiscard]] std::vector<nlohmann::ordered_json> payloads(const std::string& name) const {
        std::vector<nlohmann::ordered_json> out;
        // events() takes the lock and hands back a copy. Locking m_mutex here as well would lock a
        // non-recursive mutex twice on one thread.
        for (const auto& e : events()) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;
};

// A TCP listener on 127.0.0.1 owned by the test process.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port = 0) {
        // Close-on-exec keeps programs started by the test from inheriting the listener, which
        // would hold the port after release().
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(m_fd, 4) == 0;
        // With port 0 the kernel picks the port during bind, so the real number has to be read
        // back from the socket.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    ~HeldPort() { release(); }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        // Marks the descriptor as closed, so the destructor after an explicit release() does not
        // close a number that may since have been reused.
        m_fd = -1;
    }
    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    bool m_ok = false;
    std::uint16_t m_port = 0;
};

// A port that was free a moment ago.
inline std::uint16_t free_port() {
    // The temporary is destroyed after its port is read, so the listener is already closed when
    // the caller gets the number. Nothing reserves it from then on.
    return HeldPort().port();
}

}  // namespace zorvi::testing
