#include "sidecar/ports.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <thread>

#include "platform/platform.hpp"
#include "sidecar/log.hpp"
#include "sidecar/output_relay.hpp"

namespace zorvi::sidecar {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Unsigned decimal with an optional leading '+', nothing else, within `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars, not strtod: the host runs under the user's locale (GTK sets it),
    // where the decimal separator may be a comma, while the backend always writes
    // a point. The general format also keeps hex floats out.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The files the host reads here are the backend's, and it needs only a few
// bytes of each: a port, a pid and a start time. Anything longer is read no
// further than these limits, so a huge or endless file costs nothing.
constexpr std::size_t kConfigReadLimit = 64 * 1024;
constexpr std::size_t kPidFileReadLimit = 256;

std::optional<std::string> read_text(const fs::path& path, std::size_t limit) {
    auto prefix = platform::read_file_prefix(path, limit);
    if (!prefix) return std::nullopt;
    std::string text = std::move(prefix->text);
    // A cut line is not read: only whole lines count.
    if (prefix->truncated) {
        const std::size_t last_line_end = text.rfind('\n');
        text.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    }
    // These files are text; one that is not valid UTF-8 cannot be read as such.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Splits at "\n", dropping one trailing "\r" of each line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::uint16_t> scan_config(std::string_view text) {
    bool in_web = false;
    for (const std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with("web:")) {
            in_web = true;
            continue;
        }
        if (!in_web) continue;
        if (!raw.starts_with(' ') && !raw.starts_with('\t')) {
            in_web = false;
            continue;
        }
        if (!line.starts_with("port:")) continue;
        std::string_view value = line.substr(5);
        if (const auto hash = value.find('#'); hash != std::string_view::npos) {
            value = value.substr(0, hash);
        }
        if (auto port = parse_unsigned(trim(value), 65535))
            return static_cast<std::uint16_t>(*port);
    }
    return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The host that started `pid` when it still runs and is not this one: a backend
// is a child of its host, which it was told as TAURI_PARENT_PID, so while that
// host lives it is still its parent. A backend whose host has died has another
// parent by now.
std::optional<std::uint32_t> other_live_host(std::uint32_t pid) {
    const auto given = platform::environment_value(pid, "TAURI_PARENT_PID");
    const auto parent = platform::parent_pid(pid);
    if (!given || !parent || *parent == platform::current_pid()) return std::nullopt;
    const auto host = parse_unsigned(*given, 0xFFFFFFFFULL);
    if (!host || *host != *parent || *parent <= 1) return std::nullopt;
    return *parent;
}

}  // namespace

std::optional<PidFileRecord> parse_pid_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 2) return std::nullopt;
    const auto pid = parse_unsigned(trim(lines[0]), 0xFFFFFFFFULL);
    const auto started = parse_decimal(trim(lines[1]));
    if (!pid || !started) return std::nullopt;
    return PidFileRecord{static_cast<std::uint32_t>(*pid), *started};
}

std::uint16_t read_config_port(const fs::path& app_dir) {
    for (const char* name : {"config.yaml", "config.example.yaml"}) {
        const fs::path path = app_dir / "config" / name;
        const auto text = read_text(path, kConfigReadLimit);
        if (!text) continue;
        if (const auto port = scan_config(*text)) {
            sidecar_log()->info("從 {} 讀取埠號: {}", path.string(), *port);
            return *port;
        }
    }
    sidecar_log()->info("使用預設埠號: 8080");
    return 8080;
}

bool kill_stale_backend_on_port(std::uint16_t port, const CleanupContext& context) {
    const auto pids = platform::listening_pids(port);
    if (!pids) {
        sidecar_log()->warn("netstat 執行失敗: {}", pids.error());
        return false;
    }
    std::optional<PidFileRecord> pid_file;
    if (const auto text = read_text(context.pid_file, kPidFileReadLimit)) {
        pid_file = parse_pid_file(*text);
    }

    const std::uint32_t self = platform::current_pid();
    bool killed = false;
    for (const std::uint32_t id : *pids) {
        const auto name = platform::image_name_of(id);
        const ProcessIdentity live = process_identity(id);
        bool ours = false;
        if (id != 0 && id != self) {
            for (const auto& tracked : context.tracked_identities) {
                if (live.started_at && tracked.same_process(live)) ours = true;
            }
            if (!ours && pid_file && pid_file->pid == id && live.started_at &&
                std::abs(*live.started_at - pid_file->started_at) < 0.001 && name) {
                for (const auto& image : context.backend_image_names) {
                    if (ascii_iequals(*name, image)) ours = true;
                }
                // Not a leftover: another host sharing the backend's folder runs it.
                if (const auto host = ours ? other_live_host(id) : std::nullopt) {
                    sidecar_log()->warn(
                        "port {} 的後端 PID {} 由執行中的主程式 PID {} 監管，不終止", port, id,
                        *host);
                    continue;
                }
            }
        }
        if (ours) {
            sidecar_log()->warn("本應用的後端 PID {} 仍佔用 port {}，終止", id, port);
            platform::kill_process_tree(id);
            killed = true;
        } else {
            sidecar_log()->warn("port {} 被 PID {} ({}) 佔用，不是本應用的後端，不終止", port, id,
                                name.value_or("?"));
        }
    }
    return killed;
}

std::uint16_t choose_port(std::uint16_t preferred, const CleanupContext& context,
                          std::chrono::milliseconds reclaim_pause) {
    if (platform::port_is_free(preferred)) return preferred;
    sidecar_log()->info("埠號 {} 被佔用", preferred);

    if (kill_stale_backend_on_port(preferred, context)) {
        std::this_thread::sleep_for(reclaim_pause);
        if (platform::port_is_free(preferred)) {
            sidecar_log()->info("已清理本應用的殘留後端，使用埠號 {}", preferred);
            return preferred;
        }
    }
    for (std::uint32_t offset = 1; offset <= 10; ++offset) {
        const std::uint32_t candidate = preferred + offset;
        if (candidate > 65535) break;
        if (platform::port_is_free(static_cast<std::uint16_t>(candidate))) {
            sidecar_log()->info("改用埠號 {}", candidate);
            return static_cast<std::uint16_t>(candidate);
        }
    }
    sidecar_log()->warn("所有候選埠號都被佔用，嘗試使用 {}", preferred);
    return preferred;
}

}  // namespace zorvi::sidecar
