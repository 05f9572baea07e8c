/*
 * Runs check_arguments on parsed JSON against lists of ArgSpec that describe the expected
 * arguments. Specs nest: fields describes the members of an object, items the element type of an
 * array, and an array of objects uses both. One table holds calls that must pass, the other calls
 * that must fail together with the exact error text, so any change of wording in the checker shows
 * up here.
 */
#include <gtest/gtest.h>

#include "shell/arguments.hpp"

namespace zorvi::shell {
namespace {

using json = nlohmann::ordered_json;

// The open-file dialog's filters: a list of {name, extensions}.
const std::vector<ArgSpec> kFilters{
    {.name = "filters",
     .type = ArgType::Array,
     .presence = Presence::Optional,
     .fields = {{.name = "name", .type = ArgType::Text, .presence = Presence::Optional},
                {.name = "extensions",
                 .type = ArgType::Array,
                 .presence = Presence::Optional,
                 .items = ArgType::Text}},
     .items = ArgType::Object}};

// Title and body leave presence at its default, which makes them required, as the missing key
// cases below show; icon may be absent or null.
const std::vector<ArgSpec> kNotification{
    {.name = "payload",
     .type = ArgType::Object,
     .fields = {{.name = "title", .type = ArgType::Text},
                {.name = "body", .type = ArgType::Text},
                {.name = "icon", .type = ArgType::Text, .presence = Presence::Optional}}}};

TEST(CheckArguments, AcceptsWellFormedCalls) {
    // The integer cases sit on the limits of their types: -2147483648 is the lowest 32-bit signed
    // value and 4294967295 the highest unsigned one. Null passes for an optional argument and for
    // the whole argument set when nothing is specified. Unknown keys are tolerated, and an empty
    // object is a valid filter because both of its fields are optional.
    const struct {
        std::vector<ArgSpec> specs;
        const char* args;
    } cases[] = {
        {{}, "{}"},
        {{}, "null"},
        {{}, R"({"unexpected": 1})"},
        {kNotification, R"({"payload": {"title": "t", "body": "b"}})"},
        {kNotification, R"({"payload": {"title": "t", "body": "b", "icon": null}})"},
        {{{.name = "x", .type = ArgType::Int32}}, R"({"x": -2147483648})"},
        {{{.name = "w", .type = ArgType::UInt32}}, R"({"w": 4294967295})"},
        {{{.name = "hasBubble", .type = ArgType::Boolean, .presence = Presence::Optional}}, "{}"},
        {{{.name = "hasBubble", .type = ArgType::Boolean, .presence = Presence::Optional}},
         R"({"hasBubble": null})"},
        {{{.name = "energy", .type = ArgType::Number}}, R"({"energy": 0.5})"},
        {kFilters, R"({"filters": null})"},
        {kFilters, R"({"filters": []})"},
        {kFilters, R"({"filters": [{"name": null, "extensions": ["png", "*"]}, {}]})"},
    };
    for (const auto& c : cases) {
        auto result = check_arguments("cmd", c.specs, json::parse(c.args));
        // error() may be read only when there is no value, hence the condition inside the message.
        EXPECT_TRUE(result.has_value()) << c.args << ": " << (result ? "" : result.error());
    }
}

TEST(CheckArguments, RejectionNamesTheArgumentAndTheCommand) {
    // The path in the text grows with each level: in the first case element 0 passes and element 1
    // has a number as its name, giving filters[1].name. Null for a required argument is reported
    // as a missing key, but null inside an array of strings is a wrong type. 2147483648 is one
    // above the signed limit, so it is refused although it is an integer. When the arguments as a
    // whole are no object, there is no path to name.
    const struct {
        std::vector<ArgSpec> specs;
        const char* args;
        const char* text;
    } cases[] = {
        {kFilters, R"({"filters": [{"name": "Images"}, {"name": 3}]})",
         "invalid args `filters[1].name` for command `send_notification`: expected a string, got "
         "an integer"},
        {kFilters, R"({"filters": ["*.png"]})",
         "invalid args `filters[0]` for command `send_notification`: expected an object, got a "
         "string"},
        {kFilters, R"({"filters": [{"extensions": ["png", null]}]})",
         "invalid args `filters[0].extensions[1]` for command `send_notification`: expected a "
         "string, got null"},
        {kNotification, R"({"payload": {"title": "t"}})",
         "invalid args `payload.body` for command `send_notification`: missing required key "
         "`payload.body`"},
        {kNotification, "{}",
         "invalid args `payload` for command `send_notification`: missing required key `payload`"},
        {kNotification, R"({"payload": null})",
         "invalid args `payload` for command `send_notification`: missing required key `payload`"},
        {kNotification, R"({"payload": "text"})",
         "invalid args `payload` for command `send_notification`: expected an object, got a "
         "string"},
        {kNotification, R"({"payload": {"title": "t", "body": 3}})",
         "invalid args `payload.body` for command `send_notification`: expected a string, got an "
         "integer"},
        {{{.name = "pinned", .type = ArgType::Boolean}},
         R"({"pinned": "yes"})",
         "invalid args `pinned` for command `send_notification`: expected a boolean, got a string"},
        {{{.name = "x", .type = ArgType::Int32}},
         R"({"x": 2147483648})",
         "invalid args `x` for command `send_notification`: expected a 32-bit signed integer, got "
         "an integer"},
        {{{.name = "x", .type = ArgType::Int32}},
         R"({"x": 1.5})",
         "invalid args `x` for command `send_notification`: expected a 32-bit signed integer, got "
         "a floating-point "
         "number"},
        {{{.name = "w", .type = ArgType::UInt32}},
         R"({"w": -1})",
         "invalid args `w` for command `send_notification`: expected a 32-bit unsigned integer, "
         "got an integer"},
        {{},
         "[1, 2]",
         "invalid args for command `send_notification`: the arguments must be an object, got an "
         "array"},
    };
    for (const auto& c : cases) {
        // The command name is fixed because the expected texts contain it.
        auto result = check_arguments("send_notification", c.specs, json::parse(c.args));
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(result.has_value()) << c.args;
        EXPECT_EQ(result.error(), c.text);
    }
}

}  // namespace
}  // namespace zorvi::shell
