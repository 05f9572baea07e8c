// What a page sends over the script bridge, read before anything acts on it:
// bounded in size and depth (a copy of a deeply nested value would overflow the
// stack), signed with the secret that only the injected bridge script holds
// (frames of other origins can reach the message handler, not the secret), and
// with every field of the expected type.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvi::shell {

inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxBridgeMessageDepth = 64;

struct BridgeMessage {
    enum class Kind { Ready, Invoke };
    Kind kind = Kind::Invoke;
    std::string command;
    // An object; omitted or null arguments are an empty object.
    nlohmann::ordered_json args;
};

// The deepest nesting of arrays and objects in JSON text (strings skipped),
// without parsing it.
std::size_t json_nesting_depth(std::string_view text);

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text,
                                                              std::string_view secret);

}  // namespace zorvi::shell
