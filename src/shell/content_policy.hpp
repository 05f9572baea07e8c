// The content security policy of served pages and the per-page style nonce.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::shell {

// The text pages put in their inline style element where the nonce belongs.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZORVI_STYLE_NONCE__";

// A fresh random nonce (base64 of 16 random bytes).
std::string make_style_nonce();

// `policy` with `'nonce-<nonce>'` added to its style-src directive (a style-src
// directive is added when the policy has none).
std::string policy_with_style_nonce(std::string_view policy, std::string_view nonce);

// Every occurrence of the placeholder in `html` replaced by `nonce`.
std::string fill_style_nonce(std::string_view html, std::string_view nonce);

}  // namespace zorvi::shell
