/*
 * Feeds JSON texts to read_bridge_message together with the secret the host expects, and checks
 * either the decoded kind, command and arguments or the error text. Messages are refused for a
 * wrong key, a wrong shape, too much nesting or too many bytes. The nesting counter is also tested
 * by itself.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kSecret = "s3cret";

// Gives valid JSON with exactly that many array levels: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, ReadsInvokeAndReadyMessages) {
    const struct {
        const char* text;
        BridgeMessage::Kind kind;
        const char* command;
        const char* args;
    } cases[] = {
        {R"({"key":"s3cret","kind":"ready"})", BridgeMessage::Kind::Ready, "", "null"},
        {R"({"key":"s3cret","kind":"invoke","command":"c","args":{"a":[1]}})",
         BridgeMessage::Kind::Invoke, "c", R"({"a":[1]})"},
        // Omitted and null arguments are the same: no arguments.
        {R"({"key":"s3cret","kind":"invoke","command":"c","args":null})",
         BridgeMessage::Kind::Invoke, "c", "{}"},
        {R"({"key":"s3cret","kind":"invoke","command":"c"})", BridgeMessage::Kind::Invoke, "c",
         "{}"},
        // Arguments of another type are left to the argument check, which names the command.
        {R"({"key":"s3cret","kind":"invoke","command":"c","args":[1]})",
         BridgeMessage::Kind::Invoke, "c", "[1]"},
    };
    for (const auto& c : cases) {
        auto message = read_bridge_message(c.text, kSecret);
        // error() is evaluated only if the assertion fails, so it is not called on a result that
        // holds a value.
        ASSERT_TRUE(message.has_value()) << c.text << ": " << message.error();
        EXPECT_EQ(message->kind, c.kind) << c.text;
        EXPECT_EQ(message->command, c.command) << c.text;
        // Compared as parsed JSON, so spacing does not matter. The "null" in the Ready row is
        // never looked at.
        if (c.kind == BridgeMessage::Kind::Invoke) EXPECT_EQ(message->args, json::parse(c.args));
    }
}

TEST(BridgeMessage, RefusesWhatThePageMustNotSend) {
    // 100,002 levels: the message object, the args object and 100,000 arrays. Every bracket is
    // closed, so the depth is the only thing wrong with it.
    const std::string deep =
        R"({"key":"s3cret","kind":"invoke","command":"c","args":{"a":)" + nested(100000) + "}}";
    // The run of x alone is as long as the limit, so the JSON around it takes the message over.
    const std::string huge = R"({"key":"s3cret","kind":"invoke","command":"c","args":{"a":")" +
                             std::string(kMaxBridgeMessageBytes, 'x') + R"("}})";
    // The message object is a level too: 63 arrays inside it make the permitted 64.
    const std::string at_limit = R"({"key":"s3cret","kind":"invoke","command":"c","args":)" +
                                 nested(kMaxBridgeMessageDepth - 1) + "}";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"kind":"invoke","command":"c"})", "the host bridge only answers the app's own pages"},
        {R"({"key":"guess","kind":"invoke","command":"c"})",
         "the host bridge only answers the app's own pages"},
        {R"({"key":7,"kind":"invoke","command":"c"})",
         "the host bridge only answers the app's own pages"},
        {R"({"key":"s3cret","kind":5,"command":"c"})", "malformed bridge message"},
        {R"({"key":"s3cret","kind":"invoke","command":5})", "malformed bridge message"},
        {R"({"key":"s3cret","kind":"other","command":"c"})", "malformed bridge message"},
        {R"(["key","s3cret"])", "malformed bridge message"},
        {"{not json", "malformed bridge message"},
        {deep, "bridge message nested too deeply: at most 64 levels"},
        {huge, "bridge message too large"},
    };
    for (const auto& c : cases) {
        auto message = read_bridge_message(c.text, kSecret);
        ASSERT_FALSE(message.has_value()) << c.text.substr(0, 80);
        // Only the start is compared, so an error may carry further detail after the fixed text.
        EXPECT_TRUE(message.error().starts_with(c.error)) << message.error();
    }
    // The deepest allowed nesting still reads.
    EXPECT_TRUE(read_bridge_message(at_limit, kSecret).has_value());
    // Without a secret of its own the host answers nobody.
    EXPECT_FALSE(read_bridge_message(R"({"key":"","kind":"ready"})", "").has_value());
}

// The object, the array and the inner array make 3. The escaped quote does not end the string, so
// the brackets after it are still skipped. A bare number has depth 0.
TEST(BridgeMessage, NestingDepthSkipsStrings) {
    EXPECT_EQ(json_nesting_depth(R"({"a":"[[[[{{{\"]]]","b":[[1]]})"), 3u);
    EXPECT_EQ(json_nesting_depth("1"), 0u);
}

}  // namespace
}  // namespace zorvi::shell
