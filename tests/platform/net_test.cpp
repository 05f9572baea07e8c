/*
 * Checks which processes are reported as listening on a TCP port and whether a port counts as
 * free. The tests open real sockets on ephemeral ports, in this process or in a Python child, and
 * take them through bound, listening, connected and closed. Ownership drives the state: assigning
 * an empty UniqueFd closes a socket, and the next check expects the change at once. Addresses
 * without IPv6 support lead to a skip instead of a failure.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zorvi::platform {
namespace {

using namespace test;

// A TCP socket bound to `address` (an IPv4 or IPv6 literal) at `port`, 0 for
// an ephemeral one; listening unless told otherwise.
struct Socket {
    // Owns the socket; the port is a plain number and stays usable after the descriptor has been
    // closed.
    UniqueFd fd;
    std::uint16_t port = 0;
};

// Tries the address as IPv4 and then as IPv6, and returns nullopt if neither parses or a socket
// call fails. With port 0 the kernel picks a free one, which is why the result carries the port
// read back from the socket.
std::optional<Socket> bound_socket(const char* address, std::uint16_t port, bool listen = true) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    // inet_pton returns 1 only for a valid literal of the given family, so "::1" fails here and
    // falls through to the IPv6 branch.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        ::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
               ::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        return std::nullopt;
    }
    // Close-on-exec keeps spawned children from inheriting the socket; an inherited copy would
    // hold the port after this process had closed its own.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return std::nullopt;
    if (listen && ::listen(fd.get(), 8) != 0) return std::nullopt;
    // Offers the full storage size, since getsockname now overwrites the requested address with
    // the bound one. Its port is in network byte order and needs ntohs.
    socklen_t size = sizeof storage;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        return std::nullopt;
    }
    const std::uint16_t bound = family == AF_INET
                                    ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return Socket{std::move(fd), bound};
}

// Turns a failed query into a test failure plus an empty list. A test that expects an empty list
// therefore still fails when the query itself does.
std::vector<Pid> listeners(std::uint16_t port) {
    auto pids = listening_pids(port);
    EXPECT_TRUE(pids) << pids.error();
    return pids ? *pids : std::vector<Pid>{};
}

TEST(ListeningPids, FindsOurOwnListenerOnEveryAddressFamily) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
        auto listener = bound_socket(address, 0);
        // A colon marks the IPv6 literals. The IPv4 addresses come first in the list, so they have
        // been checked by the time a skip ends the test.
        if (!listener && std::string_view(address).find(':') != std::string_view::npos) {
            GTEST_SKIP() << "no IPv6 on this machine";
        }
        ASSERT_TRUE(listener) << address;
        EXPECT_EQ(listeners(listener->port), std::vector<Pid>{current_pid()}) << address;
        listener->fd = UniqueFd();
        EXPECT_TRUE(listeners(listener->port).empty()) << address;
    }
}

TEST(ListeningPids, IgnoresConnectedSocketsAndBoundSocketsThatDoNotListen) {
    auto listener = bound_socket("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    // Bound explicitly so that the client's port is known before connecting; connect then keeps
    // that local port.
    auto client = bound_socket("127.0.0.1", 0, /*listen=*/false);
    ASSERT_TRUE(client);
    EXPECT_TRUE(listeners(client->port).empty()) << "bound only";

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(listener->port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client->fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    const UniqueFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());

    // Both ends are ESTABLISHED: the client's port locally, the listener's port
    // on the accepted side.
    EXPECT_TRUE(listeners(client->port).empty()) << "connected client";
    // The accepted socket shares the listener's port and process, yet the pid must appear once,
    // for the listening socket.
    EXPECT_EQ(listeners(listener->port), std::vector<Pid>{current_pid()});
    // With the listener closed, the accepted connection still uses this port number, which
    // separates matching by port from matching by listening state.
    listener->fd = UniqueFd();
    EXPECT_TRUE(listeners(listener->port).empty()) << "accepted connection only";
}

TEST(ListeningPids, FindsAListenerInAnotherProcess) {
    auto python = spawn({.program = "/usr/bin/python3",
                         .arguments = {"-c",
                                       "import socket, time\n"
                                       "s = socket.socket()\n"
                                       "s.bind(('127.0.0.1', 0))\n"
                                       "s.listen()\n"
                                       "print(s.getsockname()[1], flush=True)\n"
                                       "time.sleep(30)\n"},
                         .pipe_stdout = true});
    ASSERT_TRUE(python) << python.error();
    const UniqueFd out = python->take_stdout();
    const auto lines = read_lines(out.get(), 1);
    ASSERT_EQ(lines.size(), 1u);
    const auto port = static_cast<std::uint16_t>(std::stoul(lines[0]));

    EXPECT_EQ(listeners(port), std::vector<Pid>{python->pid()});
    EXPECT_FALSE(port_is_free(port));
    ::kill(static_cast<pid_t>(python->pid()), SIGKILL);
    // Waiting for the child makes sure its descriptors are closed before the port is checked
    // again; the signal alone does not.
    ASSERT_TRUE(python->wait());
    EXPECT_TRUE(listeners(port).empty());
    EXPECT_TRUE(port_is_free(port));
}

TEST(PortIsFree, FalseWhileAListenerHoldsThePortTrueAfter) {
    // Covers loopback and both wildcard addresses: a listener on any of them has to make the port
    // count as taken.
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
        auto listener = bound_socket(address, 0);
        if (!listener && std::string_view(address) == "::") GTEST_SKIP() << "no IPv6";
        ASSERT_TRUE(listener) << address;
        EXPECT_FALSE(port_is_free(listener->port)) << address;
        const auto port = listener->port;
        // The number was copied out above, and this assignment closes the listener, so the port
        // should be free on the very next check.
        listener->fd = UniqueFd();
        EXPECT_TRUE(port_is_free(port)) << address;
        // The check itself leaves nothing behind.
        EXPECT_TRUE(port_is_free(port)) << address;
    }
}

TEST(PortIsFree, ConnectionsLeftInTimeWaitDoNotHoldThePort) {
    // A server as servers are written: its listener allows address reuse.
    UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(server.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    // The port stays 0 from the zero initialisation, so bind picks an ephemeral one and
    // getsockname below fills it in.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    socklen_t size = sizeof bound;
    ::getsockname(server.get(), reinterpret_cast<sockaddr*>(&bound), &size);
    const auto port = ntohs(bound.sin_port);
    EXPECT_FALSE(port_is_free(port));
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Accepting gives the server side a connection of its own to close; closing the listener alone
    // would not make it the side that closes first.
    UniqueFd accepted(::accept(server.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted.valid());
    // The server side closes first, so its end of the connection stays in TIME_WAIT.
    accepted = UniqueFd();
    server = UniqueFd();
    client = UniqueFd();
    // A plain bind without address reuse can be refused while such a connection lingers, although
    // a server that sets SO_REUSEADDR could start. The port must count as free here.
    EXPECT_TRUE(port_is_free(port));
}

}  // namespace
}  // namespace zorvi::platform
