/*
 * Reports whether an Ollama server answers, launches one and ends it again, remembering the
 * launched process in m_tracked. start() fills that slot, a reaper task empties it once the child
 * has ended, and stop() takes the identity out before it kills. status() asks over HTTP and
 * ignores the slot, so it can say "running" for a server that stop() will not touch.
 */
#include "ollama/ollama.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/platform.hpp"
#include "sidecar/http_client.hpp"
#include "sidecar/log.hpp"

namespace zorvi::ollama {

namespace {

// Still the process that was recorded, and not something we must never touch.
bool still_same(const ProcessIdentity& identity) {
    // A pid can be reused, so the identity is read afresh and compared with the recorded one. One
    // that is not verifiable counts as a different process.
    return identity.pid != 0 && identity.pid != platform::current_pid() && identity.verifiable() &&
           sidecar::process_identity(identity.pid).same_process(identity);
}

bool looks_like_ollama(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("ollama") != std::string::npos;
}

}  // namespace

std::expected<std::string, std::string> OllamaManager::manage(std::string_view action) {
    if (action == "status") return status();
    if (action == "start") return start();
    if (action == "stop") return stop();
    return std::unexpected(fmt::format("未知操作: {}", action));
}

std::string OllamaManager::status() {
    auto client = sidecar::HttpClient::create(std::chrono::milliseconds(0));
    if (!client) return "stopped";
    const auto response = client->get(m_options.base_url + "/api/tags");
    // A missing answer and a status outside 200 to 299 both count as "stopped", so a server that
    // answers 500 does too.
    return response && response->status >= 200 && response->status <= 299 ? "running" : "stopped";
}

std::expected<std::string, std::string> OllamaManager::start() {
    {
        std::scoped_lock lock(m_mutex);
        // A server that is still alive is reported as success, not as an error; a stale identity
        // is dropped before the new launch.
        if (m_tracked && still_same(*m_tracked)) return std::string("Ollama 已在執行中");
        m_tracked.reset();
    }

    auto started = platform::spawn(
        {.program = m_options.program, .arguments = {"serve"}, .new_session = false});
    if (!started) return std::unexpected(fmt::format("Ollama 啟動失敗: {}", started.error()));

    if (const auto pid = started->pid(); pid != 0) {
        const ProcessIdentity identity = sidecar::process_identity(pid);
        {
            std::scoped_lock lock(m_mutex);
            m_tracked = identity;
        }
        // The reaper owns the handle for the server's lifetime and empties the
        // slot when the server ends by itself.
        auto handle = std::make_shared<platform::ChildProcess>(std::move(*started));
        m_reapers.spawn([this, handle, identity](const std::stop_token& stop) {
            while (!handle->try_wait()) {
                if (stop.stop_requested()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::scoped_lock lock(m_mutex);
            // The slot may hold a newer server by now: if A ends and start() records B before A's
            // next poll, A's reaper must leave B in place.
            if (m_tracked && m_tracked->same_process(identity)) m_tracked.reset();
        });
    }
    app_log()->info("Ollama 已啟動");
    return std::string("Ollama 已啟動");
}

std::expected<std::string, std::string> OllamaManager::stop() {
    std::optional<ProcessIdentity> identity;
    {
        std::scoped_lock lock(m_mutex);
        // Taking the identity out under the lock lets only one of two concurrent stops act on it;
        // the other finds the slot empty.
        identity = std::exchange(m_tracked, std::nullopt);
    }
    if (!identity) return std::string("沒有由本應用啟動的 Ollama 實例");

    const auto name = platform::image_name_of(identity->pid);
    // The name is a second check that counts only when it could be read. A mismatch returns a
    // normal result, since nothing is left to stop.
    if (!still_same(*identity) || (name && !looks_like_ollama(*name))) {
        app_log()->info("受追蹤的 Ollama (PID {}) 已結束或映像不符，跳過終止", identity->pid);
        return std::string("Ollama 實例已結束");
    }
    // Only the server itself, not a tree: what it started is its own business.
    if (const auto killed = platform::kill_process(identity->pid); !killed) {
        return std::unexpected(std::string("Ollama 停止失敗（可能未在執行）"));
    }
    return std::string("Ollama 已停止");
}

std::optional<ProcessIdentity> OllamaManager::tracked() const {
    std::scoped_lock lock(m_mutex);
    return m_tracked;
}

}  // namespace zorvi::ollama
