/*
 * Reduces the captured text of two system commands to process ids and an image name. Both parsers
 * hand for_each_line a visitor whose result decides whether the walk goes on: the netstat one sees
 * every line, the tasklist one stops at the first quoted row. Lines that do not fit are skipped,
 * not reported, so unusable output ends as an empty list or no name.
 */
#include "platform/windows_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace zorvi::platform {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Unsigned decimal number as the system's own number reader takes it: digits
// only, an optional leading '+', no overflow.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Only one '+' is dropped above, so "+80" gives 80 while "++80" and "+-80" stop here.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also succeeds when it stops early, so the end check is what refuses "80x"; 65536
    // read as 16 bits fails through ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// The visitor returns false to stop. A last line without '\n' is still visited, and a '\r' before
// the '\n' stays on the line, where is_space covers it.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::vector<std::uint32_t> parse_netstat_listening(std::string_view output, std::uint16_t port) {
    std::vector<std::uint32_t> pids;
    for_each_line(output, [&](std::string_view line) {
        // "  TCP    0.0.0.0:8080    0.0.0.0:0    LISTENING    1234"
        std::string_view fields[5];
        std::size_t count = 0;
        while (count < 5) {
            std::size_t start = 0;
            while (start < line.size() && is_space(line[start])) ++start;
            line.remove_prefix(start);
            if (line.empty()) break;
            std::size_t stop = 0;
            while (stop < line.size() && !is_space(line[stop])) ++stop;
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop);
        }
        if (count < 5) return true;
        if (!equals_ignoring_ascii_case(fields[0], "TCP") || fields[3] != "LISTENING") return true;
        // The last colon, because an IPv6 address has its own: "[::]:8080" leaves "8080".
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) return true;
        // An unreadable port is an empty optional, which differs from every port, so the row is
        // skipped.
        if (parse_unsigned<std::uint16_t>(fields[1].substr(colon + 1)) != port) return true;
        if (const auto pid = parse_unsigned<std::uint32_t>(fields[4])) pids.push_back(*pid);
        return true;
    });
    std::ranges::sort(pids);
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

std::optional<std::string> parse_tasklist_image(std::string_view output) {
    std::optional<std::string> name;
    for_each_line(output, [&](std::string_view line) {
        line = trim(line);
        if (!line.starts_with('"')) return true;
        const auto close = line.find('"', 1);
        // For `"a.exe","12"` close is 6 and the name is the 5 characters from 1; for `""` close is
        // 1 and no name is set.
        if (close != std::string_view::npos && close > 1) {
            name = std::string(line.substr(1, close - 1));
        }
        return false;
    });
    return name;
}

}  // namespace zorvi::platform
