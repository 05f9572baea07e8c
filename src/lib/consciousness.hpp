// `get_consciousness_status`: the entity's state as the backend reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvi {

// The record in its field order, from a response body; the error is the
// parser's description.
std::expected<nlohmann::ordered_json, std::string> parse_consciousness_status(
    std::string_view body);

// GET http://127.0.0.1:{port}/api/system/consciousness with the command's error texts.
std::expected<nlohmann::ordered_json, std::string> fetch_consciousness_status(std::uint16_t port);

}  // namespace zorvi
