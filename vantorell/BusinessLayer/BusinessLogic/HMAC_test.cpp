/*
 * Checks HMAC::sha1 against the RFC 2202 SHA-1 vectors, against keys at the 64-byte block
 * boundary, and through its string_view overload. The path tests run once with the SHA1PathTest
 * parameter true and once with it false, and each run must give the same MACs. Small helpers build
 * keys and messages of repeated or counting bytes.
 */
#include "vantorell/BusinessLayer/BusinessLogic/HMAC.hpp"

#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "testing/Hex.hpp"
#include "testing/SHA1PathTest.hpp"

namespace vantorell {
namespace {

using testing::hex;

Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

// Each byte is one more than the one before it, wrapping past 0xff. For example, counting(0x01,
// 25) gives the bytes 0x01 through 0x19.
Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

using HMACPathTest = testing::SHA1PathTest;

// pathName gives each of the two instances its name.
INSTANTIATE_TEST_SUITE_P(BothPaths, HMACPathTest, ::testing::Values(true, false),
                         testing::SHA1PathTest::pathName);

struct MacVector {
    Bytes key;
    Bytes message;
    std::string expected;
};

TEST_P(HMACPathTest, MeetsTheRfc2202Vectors) {
    const MacVector vectors[] = {
        {repeated(0x0b, 20), rawBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {rawBytes("Jefe"), rawBytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {repeated(0xaa, 20), repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {counting(0x01, 25), repeated(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {repeated(0x0c, 20), rawBytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {repeated(0xaa, 80), rawBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {repeated(0xaa, 80),
         rawBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& vector : vectors) {
        // Comparing as lowercase hex makes a failure show the whole MAC next to the RFC value.
        EXPECT_EQ(hex(HMAC::sha1(vector.key, vector.message)), vector.expected);
    }
}

// A key of exactly one block is used as it is; one byte more and it is digested first.
TEST_P(HMACPathTest, KeysAtTheBlockBoundary) {
    // A 64-byte key fills the block exactly, so it is only padded, not digested.
    EXPECT_EQ(hex(HMAC::sha1(counting(0x00, 64), rawBytes("message"))), "437e7c82521bb99a2bebd62addf020eadacac8be");
    const Bytes longKey = counting(0x00, 65);
    const SHA1::Digest digestedKey = SHA1::digest(longKey);
    EXPECT_EQ(hex(HMAC::sha1(longKey, rawBytes("message"))), "56ec09225c6275397e8ffcc196036a53fb708542");
    // A key one byte past the block is replaced by its 20-byte digest. Passing that digest as the
    // key must therefore give the same MAC.
    EXPECT_EQ(HMAC::sha1(Bytes(digestedKey.begin(), digestedKey.end()), rawBytes("message")),
              HMAC::sha1(longKey, rawBytes("message")));
}

TEST(HMACTest, TextArgumentsUseTheirBytes) {
    EXPECT_EQ(hex(HMAC::sha1(std::string_view("Jefe"), std::string_view("what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An empty key and an empty message still give a full digest-length MAC.
    EXPECT_EQ(HMAC::sha1(std::string_view(), std::string_view()).size(), SHA1::digestLength);
}

}  // namespace
}  // namespace vantorell
