/*
 * Feeds literal netstat and tasklist output to the two parsers, so no Windows system is needed.
 * One shared table serves all port queries: its rows mix valid listeners with near misses that
 * differ in a single field, and each query must pick out just its own pids. The tasklist cases
 * each bring their own text, since only the first usable image name matters there.
 */
#include "platform/windows_text.hpp"

#include <gtest/gtest.h>

namespace zorvi::platform {
namespace {

// As `netstat -ano -p TCP` prints it on Windows, with CRLF line ends.
constexpr std::string_view kNetstat =
    "\r\n"
    "Active Connections\r\n"
    "\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1044\r\n"
    "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       4321\r\n"
    "  TCP    127.0.0.1:8080         127.0.0.1:51000        ESTABLISHED     4321\r\n"
    "  TCP    127.0.0.1:51000        127.0.0.1:8080         ESTABLISHED     777\r\n"
    "  TCP    127.0.0.1:52000        10.0.0.5:8080          LISTENING       778\r\n"
    "  TCP    [::]:8080              [::]:0                 LISTENING       4321\r\n"
    "  TCP    [::1]:8080             [::]:0                 LISTENING       99\r\n"
    "  tcp    127.0.0.2:8080         0.0.0.0:0              LISTENING       55\r\n"
    "  UDP    0.0.0.0:8080           *:*                                    66\r\n"
    "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       notapid\r\n"
    "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       -5\r\n"
    "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING\r\n"
    "  TCP    0.0.0.0:18080          0.0.0.0:0              LISTENING       11\r\n"
    "  TCP    0.0.0.0:80             0.0.0.0:0              LISTENING       12\r\n"
    "  TCP    0.0.0.0:8080           0.0.0.0:0              Listening       13\r\n"
    "  TCP    0.0.0.0:443            0.0.0.0:0              LISTENING       8\r\n"
    "  TCP    0.0.0.0:443            0.0.0.0:0              LISTENING       4294967295\r\n"
    "  TCP    0.0.0.0:443            0.0.0.0:0              LISTENING       4294967296\r\n"
    "  TCP    0.0.0.0:65536          0.0.0.0:0              LISTENING       14\r\n"
    "  TCP    0.0.0.0:080            0.0.0.0:0              LISTENING       15\r\n"
    "  TCP    0.0.0.0:9000           0.0.0.0:0              LISTENING       20   extra\r\n";

TEST(ParseNetstatListening, PicksTheListeningTcpRowsOfThePort) {
    struct Case {
        // No value of this type can equal the row with port 65536. If the parser cut that number
        // to 16 bits it would become 0, which the query for port 0 would expose.
        std::uint16_t port;
        std::vector<std::uint32_t> pids;
    };
    // Pids come back in ascending order, not in row order: for 8080 the table lists 4321 before 99
    // and 55. Ports must match as whole numbers, so 80, 8080 and 18080 stay apart. Port 0 finds
    // nothing although listening rows show it in their foreign address, because only the local
    // address counts.
    const Case cases[] = {
        // IPv4 and IPv6 rows of one process count once; lowercase tcp counts;
        // ESTABLISHED, UDP, a wrong-case state and bad pids do not.
        {8080, {55, 99, 4321}},
        {51000, {}},     // only in ESTABLISHED rows
        {52000, {778}},  // 8080 only in its foreign address
        {135, {1044}},
        {443, {8, 4294967295u}},  // a pid beyond 32 bits is no pid
        {80, {12, 15}},           // "080" reads as 80
        {18080, {11}},
        {9000, {20}},  // fields past the fifth are ignored
        {0, {}},
        {65535, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_netstat_listening(kNetstat, c.port), c.pids) << "port " << c.port;
    }
}

TEST(ParseNetstatListening, EmptyOrForeignTextGivesNothing) {
    // The last text has the right port and state but stops after four fields, and without a pid
    // the row gives nothing.
    for (const std::string_view text :
         {std::string_view(""), std::string_view("\r\n\r\n"),
          std::string_view("The requested operation requires elevation.\r\n"),
          std::string_view("TCP 0.0.0.0:8080 0.0.0.0:0 LISTENING")}) {
        EXPECT_TRUE(parse_netstat_listening(text, 8080).empty()) << text;
    }
    // Tabs and missing line ends are white space and a last line all the same.
    EXPECT_EQ(parse_netstat_listening("TCP\t0.0.0.0:8080\t0.0.0.0:0\tLISTENING\t7", 8080),
              std::vector<std::uint32_t>{7});
}

TEST(ParseTasklistImage, TakesTheFirstQuotedName) {
    struct Case {
        std::string_view output;
        std::optional<std::string> name;
    };
    // A name counts only when its line starts with a quote after optional white space, so the
    // quoted "5" behind the bare svchost.exe is not taken. Lines that do not qualify are skipped
    // and the search goes on, which is how late.exe is found after the INFO line. An empty or
    // unterminated name gives no result, and once node.exe is found the second row is ignored.
    const Case cases[] = {
        {"\"python.exe\",\"4321\",\"Console\",\"1\",\"12,345 K\"\r\n", "python.exe"},
        {"\r\n\"Zorvi Backend.exe\",\"42\",\"Services\",\"0\",\"9,000 K\"\r\n",
         "Zorvi Backend.exe"},
        {"   \t\"node.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n\"other.exe\",\"2\"\r\n",
         "node.exe"},
        {"INFO: No tasks are running which match the specified criteria.\r\n", std::nullopt},
        {"INFO: No tasks are running which match the specified criteria.\r\n"
         "\"late.exe\",\"3\"\r\n",
         "late.exe"},
        {"", std::nullopt},
        {"\r\n  \r\n", std::nullopt},
        {"\"unterminated\r\n", std::nullopt},
        {"\"\",\"5\"\r\n", std::nullopt},
        {"svchost.exe,\"5\"\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole optional is compared, so a missing name and an empty one would not pass for
        // each other.
        EXPECT_EQ(parse_tasklist_image(c.output), c.name) << c.output;
    }
}

}  // namespace
}  // namespace zorvi::platform
