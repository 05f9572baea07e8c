/*
 * Asks the backend on the loopback address for its status and reduces the answer to five checked
 * fields. Parsing is separate from the request, and each stage that fails puts its own prefix on
 * the error text.
 */
#include "lib/consciousness.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "sidecar/http_client.hpp"

namespace zorvi {

using nlohmann::json;

std::expected<nlohmann::ordered_json, std::string> parse_consciousness_status(
    std::string_view body) {
    json value;
    try {
        value = json::parse(body);
    } catch (const json::parse_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!value.is_object()) return std::unexpected(std::string("expected a JSON object"));

    nlohmann::ordered_json record;
    // Copies one member into the record if its type fits; members not asked for are dropped. A
    // JSON null counts as present, so it fails as a wrong type, not as missing.
    const auto field = [&](const char* name, auto accepts,
                           const char* expected) -> std::expected<void, std::string> {
        const auto it = value.find(name);
        if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", name));
        if (!accepts(*it))
            return std::unexpected(
                fmt::format("invalid type for `{}`: expected {}", name, expected));
        record[name] = *it;
        return {};
    };
    const auto text = [](const json& v) { return v.is_string(); };
    const auto number = [](const json& v) { return v.is_number(); };
    // The sign is tested before the unsigned read, where -1 would wrap to a huge value. 4294967295
    // passes, 4294967296 does not, and 3.0 fails because it is stored as a float.
    const auto count = [](const json& v) {
        return (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) &&
               v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    };
    // All five checks run, left to right, before the loop starts; the first failure in this order
    // is the one reported.
    for (auto check : {field("mode", text, "a string"), field("energy", number, "a number"),
                       field("mood", text, "a string"), field("uptime_seconds", number, "a number"),
                       field("active_tasks", count, "an integer from 0 to 4294967295")}) {
        if (!check) return std::unexpected(check.error());
    }
    return record;
}

std::expected<nlohmann::ordered_json, std::string> fetch_consciousness_status(std::uint16_t port) {
    auto client = sidecar::HttpClient::create(std::chrono::milliseconds(0));
    if (!client) return std::unexpected(fmt::format("連線後端失敗: {}", client.error()));
    auto response = client->get(fmt::format("http://127.0.0.1:{}/api/system/consciousness", port));
    if (!response) return std::unexpected(fmt::format("連線後端失敗: {}", response.error()));
    // A 204 passes here, but its empty body then fails as a parse error.
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(
            fmt::format("後端回應錯誤: {}", sidecar::status_with_reason(response->status)));
    }
    auto record = parse_consciousness_status(response->body);
    if (!record) return std::unexpected(fmt::format("解析回應失敗: {}", record.error()));
    return record;
}

}  // namespace zorvi
