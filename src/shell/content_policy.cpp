/*
 * Makes the nonce that lets a page's inline style pass its content security policy, and writes it
 * where it is needed. One nonce has to go both into the policy text, through
 * policy_with_style_nonce, and into the HTML, through fill_style_nonce, because the browser
 * applies the style only when the two match. The functions share no state, so the caller carries
 * the nonce from one to the next.
 */
#include "shell/content_policy.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>

#include "platform/platform.hpp"

namespace zorvi::shell {

namespace {

std::string base64(std::span<const std::byte> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes. A
    // 16-byte nonce makes five full groups and leaves one byte, which becomes two characters and
    // "==": 24 characters in all.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (std::to_integer<unsigned>(bytes[i]) << 16) |
                           (std::to_integer<unsigned>(bytes[i + 1]) << 8) |
                           std::to_integer<unsigned>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = std::to_integer<unsigned>(bytes[i]) << 16;
        if (rest == 2) v |= std::to_integer<unsigned>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string make_style_nonce() {
    std::array<std::byte, 16> bytes{};
    // A nonce that is not random would let injected styles through.
    if (!platform::fill_random(bytes)) throw std::runtime_error("random generator failed");
    return base64(bytes);
}

std::string policy_with_style_nonce(std::string_view policy, std::string_view nonce) {
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    std::string out(policy);
    std::size_t pos = 0;
    while ((pos = out.find("style-src", pos)) != std::string::npos) {
        // Only the directive itself, not e.g. style-src-elem.
        const bool starts = pos == 0 || out[pos - 1] == ' ' || out[pos - 1] == ';';
        const std::size_t after = pos + std::string_view("style-src").size();
        const bool whole = after == out.size() || out[after] == ' ' || out[after] == ';';
        if (starts && whole) {
            // The nonce joins the end of the directive, so "style-src 'self'; img-src *" becomes
            // "style-src 'self' 'nonce-x'; img-src *".
            std::size_t end = out.find(';', after);
            if (end == std::string::npos) end = out.size();
            out.insert(end, " " + source);
            return out;
        }
        pos = after;
    }
    // An empty policy gets no separator, and one that already ends in ";" gets no second one.
    if (!out.empty() && out.back() != ';') out += ";";
    if (!out.empty()) out += " ";
    return out + "style-src " + source;
}

std::string fill_style_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = html.find(kStyleNoncePlaceholder, pos);
        out.append(
            html.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
        if (hit == std::string_view::npos) break;
        out.append(nonce);
        pos = hit + kStyleNoncePlaceholder.size();
    }
    return out;
}

}  // namespace zorvi::shell
