// The one place where a command's arguments are checked before it runs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvi::shell {

enum class ArgType { Text, Boolean, Number, Int32, UInt32, Object, Array, Any };
enum class Presence { Required, Optional };

struct ArgSpec {
    std::string name;
    ArgType type = ArgType::Any;
    Presence presence = Presence::Required;
    // For ArgType::Object: the members it must have. For ArgType::Array with
    // `items` Object: the members of each element.
    std::vector<ArgSpec> fields{};
    // For ArgType::Array: the type of every element (none: anything).
    std::optional<ArgType> items{};
};

// Checks `args` (the call's argument object) against `specs`. Keys not listed
// are allowed; an omitted optional argument and null are the same. The error
// names the argument (dotted for members) and the command.
std::expected<void, std::string> check_arguments(std::string_view command,
                                                 const std::vector<ArgSpec>& specs,
                                                 const nlohmann::ordered_json& args);

}  // namespace zorvi::shell
