// PKCE building blocks: the S256 challenge, Base64url and the random texts.
#include "pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace quillmere {
namespace {

// Checks the encoder and the challenge against fixed results, then draws random texts in a loop to
// check their length, alphabet and uniqueness.
TEST(Pkce, ChallengeMatchesTheStandardsExample) {
  // The verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
  // The 24 bits split into 62, 63, 63, 62, so both characters that differ from plain Base64
  // appear.
  EXPECT_EQ(base64url("\xfb\xff\xfe"), "-__-");
  EXPECT_EQ(base64url("a"), "YQ");
  EXPECT_EQ(base64url(""), "");
}

TEST(Pkce, RandomTextsHaveTheirLengthsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto verifier = random_base64url(64);
    auto state = random_base64url(24);
    ASSERT_TRUE(verifier && state);
    // Six bits per character, rounded up: 64 bytes give 86, 24 give 32, and a 32-byte SHA-256
    // digest gives 43.
    EXPECT_EQ(verifier->size(), 86u);
    EXPECT_EQ(state->size(), 32u);
    EXPECT_EQ(code_challenge(*verifier).size(), 43u);
    EXPECT_EQ(
        verifier->find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_TRUE(seen.insert(*verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
}

}  // namespace
}  // namespace quillmere
