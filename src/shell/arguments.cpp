/*
 * Validates the JSON arguments of a command against its list of ArgSpec, without converting or
 * changing them. check_arguments settles what the top-level value may be, then check goes through
 * the specs in order, calling itself for the members of objects and of array elements with a
 * longer name prefix. The first mismatch ends the walk, and its message is passed up unchanged
 * through the nested calls.
 */
#include "shell/arguments.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace zorvi::shell {

namespace {

using json = nlohmann::ordered_json;

// The names carry their article because they are placed straight after "got" in the messages.
std::string_view type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        case json::value_t::number_float:
            return "a floating-point number";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "an integer";
        // Covers the remaining kinds, binary and discarded values.
        default:
            return "an unsupported value";
    }
}

std::string_view expected_name(ArgType type) {
    switch (type) {
        case ArgType::Text:
            return "a string";
        case ArgType::Boolean:
            return "a boolean";
        case ArgType::Number:
            return "a number";
        case ArgType::Int32:
            return "a 32-bit signed integer";
        case ArgType::UInt32:
            return "a 32-bit unsigned integer";
        case ArgType::Object:
            return "an object";
        case ArgType::Array:
            return "an array";
        case ArgType::Any:
            return "any value";
    }
    // Reached only when `type` holds a value outside the enumerators.
    return "any value";
}

// Whether the value is stored as an integer and lies in the range of T. A float is refused even
// when whole, such as 3.0.
template <typename T>
bool integer_fits(const json& value) {
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // reading one above the int64 maximum as signed would wrap. 4294967295 passes here for UInt32
    // and fails for Int32.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // With T unsigned the minimum is 0, so -1 is refused for UInt32 and accepted for Int32.
        return v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
               v <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
    }
    return false;
}

bool matches(ArgType type, const json& value) {
    switch (type) {
        case ArgType::Text:
            return value.is_string();
        case ArgType::Boolean:
            return value.is_boolean();
        // Integers count as numbers too, so both 3 and 3.5 pass.
        case ArgType::Number:
            return value.is_number();
        case ArgType::Int32:
            return integer_fits<std::int32_t>(value);
        case ArgType::UInt32:
            return integer_fits<std::uint32_t>(value);
        case ArgType::Object:
            return value.is_object();
        case ArgType::Array:
            return value.is_array();
        case ArgType::Any:
            return true;
    }
    return false;
}

// `object` must be a JSON object. The recursion goes as deep as the specs nest, however deep the
// data is.
std::expected<void, std::string> check(std::string_view command, const std::vector<ArgSpec>& specs,
                                       const json& object, const std::string& prefix) {
    for (const auto& spec : specs) {
        const std::string name = prefix + spec.name;
        const auto it = object.find(spec.name);
        // A null never reaches the type check below: for a required key it is reported as missing,
        // even when the type is Any.
        if (it == object.end() || it->is_null()) {
            if (spec.presence == Presence::Optional) continue;
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: missing required key `{}`", name,
                            command, name));
        }
        if (!matches(spec.type, *it)) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: expected {}, got {}", name,
                            command, expected_name(spec.type), type_name(*it)));
        }
        // The type check has passed by now, so *it is an object. For spec `server` with a field
        // `port`, the prefix "server." makes the nested name "server.port".
        if (spec.type == ArgType::Object && !spec.fields.empty()) {
            if (auto nested = check(command, spec.fields, *it, name + "."); !nested) return nested;
        }
        // Without `items` the elements are left unchecked.
        if (spec.type == ArgType::Array && spec.items) {
            std::size_t index = 0;
            for (const auto& element : *it) {
                // Counts from 0, so the second element of `servers` is "servers[1]" and its member
                // "servers[1].port".
                const std::string item = fmt::format("{}[{}]", name, index++);
                // Unlike a null member, a null element is not treated as absent: it fails here
                // unless the item type is Any.
                if (!matches(*spec.items, element)) {
                    return std::unexpected(
                        fmt::format("invalid args `{}` for command `{}`: expected {}, got {}", item,
                                    command, expected_name(*spec.items), type_name(element)));
                }
                // For arrays, `fields` describes each element, not the array itself.
                if (*spec.items == ArgType::Object && !spec.fields.empty()) {
                    if (auto nested = check(command, spec.fields, element, item + "."); !nested)
                        return nested;
                }
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_arguments(std::string_view command,
                                                 const std::vector<ArgSpec>& specs,
                                                 const json& args) {
    // Stands in for null arguments, so required keys are still reported one by one through the
    // same path. Both sides of the conditional below are const lvalues, so `args` is not copied.
    static const json kEmpty = json::object();
    if (!args.is_null() && !args.is_object()) {
        return std::unexpected(
            fmt::format("invalid args for command `{}`: the arguments must be an object, got {}",
                        command, type_name(args)));
    }
    return check(command, specs, args.is_null() ? kEmpty : args, "");
}

}  // namespace zorvi::shell
