// Where supervision reports what happens to the backend. The desktop shell
// forwards these to the windows; tests record them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvi::sidecar {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // To every window (and host-side listener).
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // To one window only.
    virtual void emit_to(std::string_view window, std::string_view event,
                         const nlohmann::ordered_json& payload) = 0;
};

}  // namespace zorvi::sidecar
