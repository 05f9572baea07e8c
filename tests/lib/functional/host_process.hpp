// The real host as the functional tests run it: a child process with its own
// home folders, its output collected line by line, and the windows as the X
// server sees them (xdotool).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace zorvi {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::wait_until;

struct XWindow {
    std::string id;
    std::string name;
    int width = 0;
    int height = 0;
};

std::string run_text(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

std::vector<XWindow> visible_windows() {
    std::vector<XWindow> windows;
    std::istringstream ids(run_text("xdotool search --onlyvisible --name '.' 2>/dev/null"));
    std::string id;
    while (std::getline(ids, id)) {
        if (id.empty()) continue;
        XWindow w;
        w.id = id;
        w.name = run_text("xdotool getwindowname " + id + " 2>/dev/null");
        if (!w.name.empty() && w.name.back() == '\n') w.name.pop_back();
        const std::string geometry = run_text("xdotool getwindowgeometry " + id + " 2>/dev/null");
        if (auto at = geometry.find("Geometry: "); at != std::string::npos) {
            std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w.width, &w.height);
        }
        windows.push_back(w);
    }
    return windows;
}

bool visible(std::string_view name, int width, int height) {
    for (const auto& w : visible_windows()) {
        if (w.name == name && w.width == width && w.height == height) return true;
    }
    return false;
}

// Clicks at (x, y) inside the visible window `name` of the given size.
bool click_in(std::string_view name, int width, int height, int x, int y) {
    for (const auto& w : visible_windows()) {
        if (w.name == name && w.width == width && w.height == height) {
            run_text(fmt::format("xdotool mousemove --window {} {} {} click 1", w.id, x, y));
            return true;
        }
    }
    return false;
}

bool main_visible() {
    return visible("Zorvi", 1200, 800);
}
bool splash_visible() {
    return visible("Zorvi", 420, 360);
}
bool orb_visible() {
    return visible("Zorvi - 意識體", 200, 180);
}

// A child process whose standard output and error are collected line by line;
// killed with everything it started when the test ends.
class Process {
  public:
    Process(std::vector<std::string> argv,
            std::vector<std::pair<std::string, std::string>> environment = {},
            const fs::path& working_directory = {}) {
        platform::SpawnOptions options{.program = argv.front(),
                                       .working_directory = working_directory,
                                       .extra_environment = std::move(environment),
                                       .pipe_stdout = true,
                                       .pipe_stderr = true};
        options.arguments.assign(argv.begin() + 1, argv.end());
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error(child.error());
        m_child.emplace(std::move(*child));
        m_readers.emplace_back(&Process::collect, this, m_child->take_stdout());
        m_readers.emplace_back(&Process::collect, this, m_child->take_stderr());
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (m_child) platform::kill_process_tree(m_child->pid());
        if (m_child) (void)m_child->wait();
        for (auto& reader : m_readers) reader.join();
    }

    platform::ChildProcess& process() { return *m_child; }
    [[nodiscard]] platform::Pid pid() const { return m_child->pid(); }

    std::vector<std::string> lines() {
        std::scoped_lock lock(m_mutex);
        return m_lines;
    }

    // The first line containing `text`.
    std::optional<std::string> line_with(std::string_view text) {
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) return line;
        }
        return std::nullopt;
    }

    std::string output() {
        std::string text;
        for (const auto& line : lines()) text += line + "\n";
        return text;
    }

  private:
    void collect(platform::UniqueFd fd) {
        std::string pending;
        char buffer[4096];
        while (true) {
            const auto n = ::read(fd.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::scoped_lock lock(m_mutex);
                m_lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    std::optional<platform::ChildProcess> m_child;
    std::vector<std::thread> m_readers;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::vector<std::pair<std::string, std::string>> host_environment(
    const fs::path& home, std::vector<std::pair<std::string, std::string>> env) {
    std::vector<std::pair<std::string, std::string>> environment{
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"ZORVI_WEBVIEW_CONSOLE", "1"},
        {"SPDLOG_LEVEL", "info"},
        {"PATH", (home / "bin").string() + ":/usr/bin:/bin"},
    };
    environment.insert(environment.end(), env.begin(), env.end());
    return environment;
}

// One host process with its own home folders; the probe pages' findings are
// the lines "PROBE {json}" of its output.
class Host : public Process {
  public:
    Host(const fs::path& program, const fs::path& home,
         std::vector<std::pair<std::string, std::string>> env)
        : Process({program.string()}, host_environment(home, std::move(env)), home) {}

    // The probe's reports so far, in order.
    std::vector<json> reports() {
        std::vector<json> out;
        for (const auto& line : lines()) {
            const auto at = line.find("PROBE {");
            if (at == std::string::npos) continue;
            auto value = json::parse(line.substr(at + 6), nullptr, false);
            if (!value.is_discarded()) out.push_back(value);
        }
        return out;
    }

    std::vector<json> reports_of(std::string_view kind) {
        std::vector<json> out;
        for (auto& r : reports()) {
            if (r.value("kind", "") == kind) out.push_back(r);
        }
        return out;
    }

    std::optional<json> report(std::string_view kind, std::string_view name = {}) {
        for (auto& r : reports()) {
            if (r.value("kind", "") == kind && (name.empty() || r.value("name", "") == name))
                return r;
        }
        return std::nullopt;
    }
};

class HostFunctional : public ::testing::Test {
  protected:
    void SetUp() override {
        // A browser stand-in that records what the host asked it to open.
        m_opened = m_home.path() / "opened.txt";
        // An address with "launch-fails" in it is one the browser cannot take.
        m_home.write("bin/xdg-open",
                     "#!/bin/sh\ncase \"$1\" in *launch-fails*) exit 3 ;; esac\necho \"$@\" >> '" +
                         m_opened.string() + "'\n");
        fs::permissions(m_home.path() / "bin" / "xdg-open", fs::perms::owner_all);
        // The fake backend, started two seconds late so the splash stays up a while.
        m_backend = m_home.write(
            "backend/slow_backend",
            "#!/bin/sh\nsleep 2\nexec python3 '" + std::string(ZORVI_FAKE_BACKEND) + "' \"$@\"\n");
        fs::permissions(m_backend, fs::perms::owner_all);
        // A port of its own, so parallel tests never take each other's backend
        // for a leftover on the default port. The backend's files are in the
        // folder it runs in.
        m_home.write("backend/config/config.yaml",
                     "web:\n  port: " + std::to_string(testing::free_port()) + "\n");
    }

    std::string opened() {
        std::ifstream in(m_opened);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir m_home;
    fs::path m_opened;
    fs::path m_backend;
};

}  // namespace
}  // namespace zorvi
