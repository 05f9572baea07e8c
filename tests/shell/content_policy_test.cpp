/*
 * Checks the three steps that let inline styles through a content policy: making a random nonce,
 * adding it to the policy's style-src directive, and writing it into the placeholders of the HTML.
 * The policy and the page must carry the same nonce for a browser to accept the styles.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/content_policy.hpp"

namespace zorvi::shell {
namespace {

// style-src stands in the middle here, so the nonce has to go in before the semicolon that ends
// it.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self' ws://localhost:*; style-src 'self' "
    "'unsafe-inline'; font-src 'self' data:; frame-ancestors 'none'";

// 16 bytes are 128 bits, which take 22 Base64 characters plus "==" as padding, 24 in all.
TEST(StyleNonce, FreshBase64OfSixteenBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string nonce = make_style_nonce();
        EXPECT_EQ(nonce.size(), 24u);
        EXPECT_TRUE(nonce.ends_with("=="));
        EXPECT_EQ(nonce.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(StyleNonce, AddedToStyleSrcOnly) {
    EXPECT_EQ(policy_with_style_nonce(kPolicy, "abc"),
              "default-src 'self'; script-src 'self'; connect-src 'self' ws://localhost:*; "
              "style-src 'self' "
              "'unsafe-inline' 'nonce-abc'; font-src 'self' data:; frame-ancestors 'none'");
    // The directive at the end of the policy, and a look-alike directive before it.
    EXPECT_EQ(policy_with_style_nonce("style-src-elem 'self'; style-src 'self'", "n"),
              "style-src-elem 'self'; style-src 'self' 'nonce-n'");
    // No style-src at all: one is added.
    EXPECT_EQ(policy_with_style_nonce("default-src 'self'", "n"),
              "default-src 'self'; style-src 'nonce-n'");
    EXPECT_EQ(policy_with_style_nonce("", "n"), "style-src 'nonce-n'");
}

// Text without a placeholder, empty text included, comes back unchanged.
TEST(StyleNonce, EveryPlaceholderFilled) {
    const std::string html =
        "<style nonce=\"__ZORVI_STYLE_NONCE__\">a{}</style><style "
        "nonce=\"__ZORVI_STYLE_NONCE__\"></style>";
    EXPECT_EQ(fill_style_nonce(html, "XYZ"),
              "<style nonce=\"XYZ\">a{}</style><style nonce=\"XYZ\"></style>");
    EXPECT_EQ(fill_style_nonce("<p>no styles</p>", "XYZ"), "<p>no styles</p>");
    EXPECT_EQ(fill_style_nonce("", "XYZ"), "");
}

}  // namespace
}  // namespace zorvi::shell
