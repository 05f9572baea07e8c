/*
 * Turns the raw text of a page's message into a BridgeMessage or an error. The order of checks
 * matters: size and nesting are judged on the text, since parsing would already build the nested
 * value. The key is compared before kind, command or arguments are looked at, so a wrong key gets
 * the same refusal whatever else the object holds.
 */
#include "shell/bridge_message.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zorvi::shell {

using json = nlohmann::ordered_json;

// A single pass over brackets: `{"a":[1,"["]}` gives 2, as the bracket in the string is not
// counted.
std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Incremented before the comparison, so a lone `[]` counts as 1.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text,
                                                              std::string_view secret) {
    if (text.size() > kMaxBridgeMessageBytes) {
        return std::unexpected(fmt::format("bridge message too large: {} bytes, at most {}",
                                           text.size(), kMaxBridgeMessageBytes));
    }
    if (json_nesting_depth(text) > kMaxBridgeMessageDepth) {
        return std::unexpected(fmt::format("bridge message nested too deeply: at most {} levels",
                                           kMaxBridgeMessageDepth));
    }
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Text that fails to parse yields a discarded value, which is no object and so ends here too.
    if (!message.is_object()) return std::unexpected(std::string("malformed bridge message"));
    const auto field = [&message](const char* key) -> const json* {
        const auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    const json* key = field("key");
    // An empty secret refuses every message, even one with an empty key.
    if (secret.empty() || !key || !key->is_string() ||
        key->get_ref<const std::string&>() != secret) {
        return std::unexpected(std::string("the host bridge only answers the app's own pages"));
    }
    const json* kind = field("kind");
    if (!kind || !kind->is_string())
        return std::unexpected(std::string("malformed bridge message"));
    BridgeMessage out;
    if (*kind == "ready") {
        out.kind = BridgeMessage::Kind::Ready;
        return out;
    }
    const json* command = field("command");
    if (*kind != "invoke" || !command || !command->is_string())
        return std::unexpected(std::string("malformed bridge message"));
    out.command = command->get<std::string>();
    const json* args = field("args");
    // Moved, not copied, since the arguments may be large; `message` is not read again.
    out.args = !args || args->is_null() ? json::object() : std::move(message["args"]);
    return out;
}

}  // namespace zorvi::shell
