// The local model server: report whether Ollama answers, start `ollama serve`,
// and stop again only the instance this host started and can still prove.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/task_set.hpp"
#include "sidecar/types.hpp"

namespace zorvi::ollama {

using sidecar::ProcessIdentity;

class OllamaManager {
  public:
    struct Options {
        // Asked for GET /api/tags.
        std::string base_url = "http://localhost:11434";
        // Looked up on PATH when it has no slash.
        std::string program = "ollama";
    };

    OllamaManager() : OllamaManager(Options{}) {}
    explicit OllamaManager(Options options) : m_options(std::move(options)) {}
    OllamaManager(const OllamaManager&) = delete;
    OllamaManager& operator=(const OllamaManager&) = delete;

    // The `manage_ollama` command: "status", "start" or "stop".
    std::expected<std::string, std::string> manage(std::string_view action);

    std::string status();
    std::expected<std::string, std::string> start();
    std::expected<std::string, std::string> stop();

    // The identity of the server this host started, if it is tracked.
    std::optional<ProcessIdentity> tracked() const;

  private:
    Options m_options;
    mutable std::mutex m_mutex;  // guards m_tracked only; never held across a process call
    std::optional<ProcessIdentity> m_tracked;
    // Declared last: the reapers stop before the slot they clear goes away.
    sidecar::TaskSet m_reapers;
};

}  // namespace zorvi::ollama
