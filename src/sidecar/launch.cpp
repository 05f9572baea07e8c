/*
 * Supports starting the backend: finds the program to run, makes the random token for an instance
 * and a short fingerprint of it, reads the port from an output line, and masks secrets in output
 * lines. The functions keep no state between calls, so each line is judged alone and a secret
 * split over two lines is not recognised as one. Masking is a single left-to-right scan in which
 * helpers measure a match at the current position and the scan then jumps past it. Lengths and
 * positions are in bytes, while whitespace tests work on decoded UTF-8 characters.
 */
#include "sidecar/launch.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/platform.hpp"

namespace zorvi::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMasked = "[已遮蔽]";
constexpr std::string_view kAnnouncePrefix = "ZORVI_ACTUAL_PORT=";

#ifdef _WIN32
constexpr std::string_view kExecutableName = "Zorvi.exe";
#else
constexpr std::string_view kExecutableName = "Zorvi";
#endif

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Decodes the UTF-8 sequence at `pos` (input is known to be valid UTF-8; a
// broken byte is taken as one code point of its own value).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t extra = 0;
    char32_t cp = byte;
    // The lead byte gives the number of continuation bytes and the top bits. For EF BC 9A, two
    // more bytes follow and cp starts as 0x0F; adding six bits from each gives 0x3FC, then 0xFF1A.
    if (byte >= 0xF0) {
        extra = 3;
        cp = byte & 0x07U;
    } else if (byte >= 0xE0) {
        extra = 2;
        cp = byte & 0x0FU;
    } else if (byte >= 0xC0) {
        extra = 1;
        cp = byte & 0x1FU;
    }
    // A sequence cut off by the end of the text counts as one byte. The length is thus at least 1,
    // which the scanning loops rely on to move forward.
    if (pos + extra >= text.size() && extra != 0) {
        length = 1;
        return byte;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        cp = (cp << 6U) | (static_cast<unsigned char>(text[pos + i]) & 0x3FU);
    }
    length = extra + 1;
    return cp;
}

bool is_unicode_space(char32_t cp) {
    // This is Unicode's White_Space set, so a no-break space (U+00A0) or an ideographic space
    // (U+3000) ends a token just as a plain space does.
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the whitespace run (or non-whitespace run when `space` is false) at `pos`.
std::size_t run_length(std::string_view text, std::size_t pos, bool space) {
    std::size_t end = pos;
    while (end < text.size()) {
        std::size_t len = 0;
        const char32_t cp = decode_at(text, end, len);
        if (is_unicode_space(cp) != space) break;
        end += len;
    }
    return end - pos;
}

// At `pos` stands "/bot": the length of "<digits>:<token>" after it, or 0 when
// the rest does not have that shape.
std::size_t bot_token_length(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 4;
    const std::size_t digits_start = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i == digits_start || i >= text.size() || text[i] != ':') return 0;
    ++i;
    const std::size_t token_start = i;
    while (i < text.size()) {
        std::size_t len = 0;
        const char32_t cp = decode_at(text, i, len);
        if (is_unicode_space(cp) || cp == U'#' || cp == U'/' || cp == U'?') break;
        i += len;
    }
    if (i == token_start) return 0;
    // Excludes the four bytes of "/bot", which the caller adds back. For "/bot123:AbC/getMe" the
    // scan stops at the second slash, index 11, and returns 7, so "/getMe" stays readable.
    return i - pos - 4;
}

bool is_key_char(char c) {
    // The cast matters because isalnum is undefined for negative values, which bytes from 0x80 up
    // can be in a plain char.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so the prefix must be passed in lower case or its capitals
        // never match.
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           starts_with_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// At `pos` begins "sk-": the length of the whole key, or 0 when fewer than 16
// key characters follow.
std::size_t api_key_length(std::string_view text, std::size_t pos) {
    std::size_t end = pos + 3;
    while (end < text.size() && is_key_char(text[end])) ++end;
    // Unlike the bot token's length, this one includes the prefix: "sk-" with 16 key characters
    // gives 19, with 15 it gives 0.
    return end - pos - 3 >= 16 ? end - pos : 0;
}

// At `pos` begins a word that may name a secret: where its value starts and
// how long it is, when the word's name marks a secret and a value follows
// "=" or ":"; nothing otherwise. A quoted value spans to its closing quote.
struct SecretValue {
    std::size_t start = 0;
    std::size_t length = 0;
};
std::optional<SecretValue> secret_value_at(std::string_view text, std::size_t pos) {
    static constexpr std::array<std::string_view, 10> kNames = {
        "password", "passwd", "pwd",     "secret",     "token",
        "api_key",  "apikey", "api-key", "access_key", "private_key"};
    std::size_t i = pos;
    while (i < text.size() && is_key_char(text[i])) ++i;
    const std::string_view name = text.substr(pos, i - pos);
    bool secret = false;
    // Matching the end of the word lets DB_PASSWORD and access_token count, while "tokens" does
    // not.
    for (const auto candidate : kNames) secret = secret || ends_with_ignoring_case(name, candidate);
    if (!secret) return std::nullopt;
    // Steps over the closing quote of a quoted key, as in "password": "abc". The colon follows,
    // then the value's opening quote, and the result covers just abc, so the quotes survive
    // masking.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return std::nullopt;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"' || text[i] == '\'') {
        const std::size_t close = text.find(text[i], i + 1);
        // An empty quoted value is not accepted here: the scan below starts on its closing quote,
        // stops at once and finds nothing. Without a closing quote, the value runs from after the
        // opening one to the next separator.
        if (close != std::string_view::npos && close > i + 1) {
            return SecretValue{.start = i + 1, .length = close - i - 1};
        }
        ++i;
    }
    std::size_t end = i;
    while (end < text.size()) {
        std::size_t len = 0;
        const char32_t cp = decode_at(text, end, len);
        if (is_unicode_space(cp) || cp == U'&' || cp == U',' || cp == U';' || cp == U'"' ||
            cp == U'\'') {
            break;
        }
        end += len;
    }
    if (end == i) return std::nullopt;
    return SecretValue{.start = i, .length = end - i};
}

}  // namespace

std::expected<BackendProgram, std::string> resolve_backend_program(const fs::path& resource_dir) {
    if (auto override_path = platform::env("ZORVI_BACKEND_PATH")) {
        fs::path path(*override_path);
        // A set override is final: when its path does not exist the result is an error, not a fall
        // back to the search, so a mistyped path cannot quietly start another backend.
        if (path_exists(path)) return BackendProgram{BackendProgram::Mode::Executable, path};
        return std::unexpected(
            fmt::format("ZORVI_BACKEND_PATH 指定的路徑不存在: {}", *override_path));
    }

    // An installed program has a backend folder of its own (empty when no
    // backend is packaged) and never runs code found in the current folder: a
    // desktop launch starts in the home folder, where anything may lie. A
    // build tree has none, and looks there as a development run needs.
    std::error_code ec;
    const bool installed = fs::is_directory(resource_dir / "backend", ec);

    // Order is priority, and all executables are tried before any script. The failure message is
    // built from these same lists, so a location added here is reported as well.
    std::vector<fs::path> executables = {
        resource_dir / "backend" / kExecutableName,
        resource_dir / "binaries" / kExecutableName,
        resource_dir / ".." / "dist" / "Zorvi" / kExecutableName,
    };
    std::vector<fs::path> scripts = {resource_dir / ".." / ".." / ".." / "main.py"};
    if (!installed) {
        executables.push_back(fs::path("dist") / "Zorvi" / kExecutableName);
        scripts.push_back(fs::path("main.py"));
    }
    for (const auto& path : executables) {
        if (path_exists(path)) return BackendProgram{BackendProgram::Mode::Executable, path};
    }
    for (const auto& path : scripts) {
        if (path_exists(path)) return BackendProgram{BackendProgram::Mode::DevelopmentScript, path};
    }

    std::string message = "找不到後端執行檔。已搜尋:\n";
    std::vector<std::string> lines;
    for (const auto& path : executables) lines.push_back(fmt::format("  - {}", path.string()));
    for (const auto& path : scripts)
        lines.push_back(fmt::format("  - {} (dev python)", path.string()));
    if (installed) {
        // The error-code overload keeps a failing lookup of the current folder from throwing while
        // the message is built; the path is then empty.
        std::error_code cwd_ec;
        lines.push_back(fmt::format("  (已安裝的程式不在目前資料夾 {} 尋找後端)",
                                    fs::current_path(cwd_ec).string()));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) message += '\n';
        message += lines[i];
    }
    return std::unexpected(message);
}

std::optional<std::uint16_t> parse_port_announcement(std::string_view line) {
    if (!line.starts_with(kAnnouncePrefix)) return std::nullopt;
    const std::string_view digits = line.substr(kAnnouncePrefix.size());
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        // Digits must reach the end of the line, so a trailing space or carriage return rejects
        // it. Leading zeros are accepted: 08080 gives 8080.
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the value small enough that the next step cannot
        // overflow, however long the input. For 65536 it goes from 6553 to 65536 and is refused.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string mask_secrets(std::string_view line, std::string_view instance_token) {
    static constexpr std::array<std::string_view, 2> kMarkers = {"臨時密碼:", "臨時密碼："};
    std::size_t keep = line.size();
    bool marker_found = false;
    for (const auto marker : kMarkers) {
        const std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        const std::size_t end = at + marker.size();
        // The earliest marker end wins, whichever colon it uses. Everything after it is cut before
        // the scan and replaced by one mask, since a password after the marker may have any shape,
        // spaces included.
        if (!marker_found || end < keep) keep = end;
        marker_found = true;
    }
    const std::string_view text = line.substr(0, keep);

    std::string out;
    out.reserve(text.size() + kMasked.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        // Keeps the key and name rules from starting inside a word: in "task-0123456789abcdef" the
        // "sk-" follows a letter and is left alone.
        const bool word_start = i == 0 || !is_key_char(text[i - 1]);
        // The empty check is essential: every text starts with an empty string, and i would then
        // never advance. The token is matched anywhere, even inside a longer word.
        if (!instance_token.empty() && rest.starts_with(instance_token)) {
            out.append(kMasked);
            i += instance_token.size();
            continue;
        }
        if (starts_with_ignoring_case(rest, "bearer")) {
            std::size_t j = i + 6;
            const std::size_t space = run_length(text, j, true);
            // Whitespace must follow, so "bearer:" is left to the other rules. The word and its
            // spacing are copied as written, and a mask is added only if something comes after
            // them.
            if (space != 0) {
                j += space;
                out.append(text.substr(i, j - i));
                const std::size_t token = run_length(text, j, false);
                if (token != 0) out.append(kMasked);
                i = j + token;
                continue;
            }
        }
        if (rest.starts_with("/bot")) {
            if (const std::size_t skip = bot_token_length(text, i); skip != 0) {
                out.append("/bot");
                out.append(kMasked);
                i += 4 + skip;
                continue;
            }
        }
        if (word_start && rest.starts_with("sk-")) {
            if (const std::size_t length = api_key_length(text, i); length != 0) {
                out.append(kMasked);
                i += length;
                continue;
            }
        }
        if (word_start && is_key_char(text[i])) {
            if (const auto value = secret_value_at(text, i)) {
                // Copies the name, the separator and any opening quote, so the line still shows
                // which setting was masked.
                out.append(text.substr(i, value->start - i));
                out.append(kMasked);
                i = value->start + value->length;
                continue;
            }
        }
        std::size_t len = 0;
        // Moves on by a whole character, so no rule is tried in the middle of a UTF-8 sequence.
        decode_at(text, i, len);
        out.append(text.substr(i, len));
        i += len;
    }
    if (marker_found) out.append(kMasked);
    return out;
}

std::expected<std::string, std::string> generate_instance_token() {
    std::array<std::byte, 32> bytes{};
    if (!platform::fill_random(bytes)) {
        return std::unexpected(std::string("系統無法產生後端執行個體權杖"));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (const std::byte b : bytes) {
        const auto v = static_cast<unsigned>(b);
        // High half first, so byte 0x3F becomes "3f" and the 32 bytes give 64 characters.
        token.push_back(kHex[v >> 4U]);
        token.push_back(kHex[v & 0x0FU]);
    }
    return token;
}

std::string instance_fingerprint(std::string_view token) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(16);
    // Uses the first 8 of the digest's 32 bytes, giving 16 hex digits. Equal tokens give equal
    // fingerprints, so an instance can be told apart without showing its token.
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(kHex[digest[i] >> 4U]);
        out.push_back(kHex[digest[i] & 0x0FU]);
    }
    return out;
}

}  // namespace zorvi::sidecar
