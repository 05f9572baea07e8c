/*
 * Tests how the consciousness status is parsed and fetched over HTTP. The parsing tests pass text
 * in directly. The fetching tests run against a small server on a loopback socket, which takes one
 * connection on its own thread, keeps the request text and sends a prepared answer. Each server
 * must receive a connection, because its destructor waits for that thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lib/consciousness.hpp"

namespace zorvi {
namespace {

TEST(ConsciousnessStatus, ParsesTheRecordInFieldOrder) {
    auto record = parse_consciousness_status(
        R"({"uptime_seconds": 12.5, "extra": true, "active_tasks": 3, "mood": "calm", "energy": 0.8, "mode": "focus"})");
    ASSERT_TRUE(record.has_value()) << record.error();
    // Comparing the dumped text checks the order as well as the values: the input starts with
    // `uptime_seconds`, the output with `mode`. The unknown member `extra` is dropped.
    EXPECT_EQ(
        record->dump(),
        R"({"mode":"focus","energy":0.8,"mood":"calm","uptime_seconds":12.5,"active_tasks":3})");
}

TEST(ConsciousnessStatus, RejectsWhatIsNotTheRecord) {
    // Each body is meant to break one rule. For `active_tasks` these are a negative number, a
    // fraction, and 4294967296, which is 2^32 and so one more than an unsigned 32-bit integer can
    // hold.
    const struct {
        const char* body;
        const char* error_part;
    } cases[] = {
        {"not json", "parse error"},
        {"[]", "expected a JSON object"},
        {R"({"energy": 1, "mood": "m", "uptime_seconds": 1, "active_tasks": 1})",
         "missing field `mode`"},
        {R"({"mode": "m", "energy": "high", "mood": "m", "uptime_seconds": 1, "active_tasks": 1})",
         "invalid type for `energy`"},
        {R"({"mode": "m", "energy": 1, "mood": "m", "uptime_seconds": 1, "active_tasks": -1})",
         "invalid type for `active_tasks`"},
        {R"({"mode": "m", "energy": 1, "mood": "m", "uptime_seconds": 1, "active_tasks": 4294967296})",
         "invalid type for `active_tasks`"},
        {R"({"mode": "m", "energy": 1, "mood": "m", "uptime_seconds": 1, "active_tasks": 1.5})",
         "invalid type for `active_tasks`"},
    };
    for (const auto& c : cases) {
        auto record = parse_consciousness_status(c.body);
        // Stops at the first body that is accepted, since the next line may read error() only when
        // there is no value.
        ASSERT_FALSE(record.has_value()) << c.body;
        EXPECT_NE(record.error().find(c.error_part), std::string::npos) << record.error();
    }
}

// A one-shot HTTP server on a real loopback port that answers with `response`.
class OneShotServer {
  public:
    explicit OneShotServer(std::string response) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the kernel picks a free one at bind; getsockname reads it back
        // below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 1);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // The socket already listens before the thread starts, so a client may connect before
        // accept is reached. The thread uses `this`, so the object has to outlive it.
        m_thread = std::thread([this, response = std::move(response)] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            std::string request;
            // A request may arrive in several pieces, so reading goes on until the blank line that
            // ends the headers, or until the peer closes or an error occurs. A request body is not
            // waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Stored before the answer is written, so that a test can look at the request once its
            // fetch has returned.
            m_request = request;
            (void)::write(client, response.data(), response.size());
            ::close(client);
        });
    }
    ~OneShotServer() {
        // Blocks until the one connection has been served; without a client, accept would keep it
        // waiting.
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    const std::string& request() const { return m_request; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

std::string http(const std::string& status, const std::string& body) {
    // The length is computed from the body, so the headers fit whatever text a test passes.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ConsciousnessStatus, FetchesFromTheBackend) {
    // Declared outside the block so that the result outlives the server, whose thread is joined
    // before the result is checked.
    std::optional<std::expected<nlohmann::ordered_json, std::string>> result;
    {
        OneShotServer server(http(
            "200 OK",
            R"({"mode":"explore","energy":1,"mood":"curious","uptime_seconds":3,"active_tasks":0})"));
        result = fetch_consciousness_status(server.port());
        EXPECT_TRUE(server.request().starts_with("GET /api/system/consciousness HTTP/1.1\r\n"))
            << server.request();
    }
    ASSERT_TRUE(result->has_value()) << result->error();
    EXPECT_EQ((*result)->at("mood"), "curious");
}

TEST(ConsciousnessStatus, ErrorTextsOfTheCommand) {
    {
        // The body is a JSON object, but the status alone must decide: the error carries the code
        // and reason, not a parsing message.
        OneShotServer server(http("500 Internal Server Error", "{}"));
        auto result = fetch_consciousness_status(server.port());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "後端回應錯誤: 500 Internal Server Error");
    }
    {
        // Four fields are missing here as well, yet the wrong type of `mode` is what must be
        // reported.
        OneShotServer server(http("200 OK", R"({"mode": 1})"));
        auto result = fetch_consciousness_status(server.port());
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("解析回應失敗: invalid type for `mode`"))
            << result.error();
    }
    // A port nobody listens on: take one from the kernel and close it again.
    std::uint16_t closed_port = 0;
    {
        OneShotServer server(http("200 OK", "{}"));
        // Copied out because the server is gone after this block, and its listening socket is
        // closed with it.
        closed_port = server.port();
        fetch_consciousness_status(closed_port);  // lets the server finish
    }
    auto refused = fetch_consciousness_status(closed_port);
    ASSERT_FALSE(refused.has_value());
    // Only the prefix is compared; the detail after it is left open.
    EXPECT_TRUE(refused.error().starts_with("連線後端失敗: ")) << refused.error();
}

}  // namespace
}  // namespace zorvi
