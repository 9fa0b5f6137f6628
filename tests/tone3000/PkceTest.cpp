/*
 * Checks the PKCE helpers: unpadded URL-safe Base64, the S256 challenge against a published
 * example, and random tokens of the expected length and alphabet.
 */
#include <gtest/gtest.h>

#include "Pkce.h"

namespace vantoli
{
TEST (PkceTest, Base64UrlIsUrlSafeAndUnpadded)
{
    struct Case { std::vector<unsigned char> bytes; const char* expected; };
    // Two bytes give three characters and no padding. 0xfb 0xff splits into the six-bit groups 62,
    // 63 and 60, which the URL-safe alphabet writes as '-', '_' and '8'.
    const Case cases[] = {
        { { 'a', 'b', 'c' }, "YWJj" },
        { { 'a', 'b' }, "YWI" },
        { { 0xfb, 0xff }, "-_8" },
        { {}, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pkce::base64Url (c.bytes.data(), c.bytes.size()), c.expected);
}

TEST (PkceTest, ChallengeIsTheS256OfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ (pkce::challengeFor ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST (PkceTest, RandomTokensHaveTheirLengthAndDiffer)
{
    const auto verifier = pkce::randomToken (32);
    const auto state = pkce::randomToken (16);
    // 32 random bytes are 256 bits, which is 43 six-bit characters unpadded; 16 bytes are 128
    // bits, which is 22 characters.
    EXPECT_EQ (verifier.length(), 43);
    EXPECT_EQ (state.length(), 22);
    EXPECT_NE (verifier, pkce::randomToken (32));
    EXPECT_TRUE (verifier.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}
} // namespace vantoli
