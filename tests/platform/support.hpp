// Helpers of the platform tests: reading pipes with a time limit, watching
// processes through /proc independently of the code under test.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace zorvi::platform::test {

using namespace std::chrono_literals;

// Everything a pipe delivers until its end, or until `timeout` passes.
inline std::string read_all(int fd, std::chrono::milliseconds timeout = 10s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The first `count` lines a pipe delivers (fewer when it ends or time runs out).
inline std::vector<std::string> read_lines(int fd, std::size_t count,
                                           std::chrono::milliseconds timeout = 10s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto complete = [&] {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    };
    while (!complete()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        text.push_back(c);
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; lines.size() < count && std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The one-letter state of a process from /proc/<pid>/status; absent when it
// has no entry any more.
inline std::optional<char> process_state(Pid pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) {
            const auto letter = line.find_first_not_of(" \t", 6);
            if (letter != std::string::npos) return line[letter];
        }
    }
    return std::nullopt;
}

// Ended: no entry any more, or a zombie that only its parent can remove.
inline bool has_ended(Pid pid) {
    const auto state = process_state(pid);
    return !state || *state == 'Z' || *state == 'X';
}

// A shell script run by /bin/sh with its standard output piped.
inline ChildProcess start_shell(const std::string& script, SpawnOptions options = {}) {
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    options.pipe_stdout = true;
    auto child = spawn(options);
    if (!child) {
        std::fprintf(stderr, "spawn /bin/sh failed: %s\n", child.error().c_str());
        std::abort();
    }
    return std::move(*child);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorvi-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace zorvi::platform::test
