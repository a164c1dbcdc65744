/*
 * Tests the SHA1 digest against published vectors and padding boundaries, pieced input against
 * whole input, and the processor path against the portable one, plus the ByteHelpers conversions.
 * The tests taking SHA1PathTest's parameter run once for true and once for false, so both block
 * paths meet the same expectations. The path-agreement test switches SHA1 between paths itself and
 * re-enables the instructions before it ends, so the tests that follow see them enabled.
 */
#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/Hex.hpp"
#include "testing/SHA1PathTest.hpp"

namespace vantorell {
namespace {

using testing::hex;

// Deterministic filler: the same count and seed always give the same bytes, and each byte is the
// low 8 bits of one 32-bit draw from the engine.
Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

using SHA1PathTest = testing::SHA1PathTest;

// The second argument names each instance after its path, so a failure report says which path
// broke.
INSTANTIATE_TEST_SUITE_P(BothPaths, SHA1PathTest, ::testing::Values(true, false),
                         testing::SHA1PathTest::pathName);

// The input is `text` repeated `repeat` times, so long messages such as a million "a" need no
// literal.
struct DigestVector {
    std::string text;
    std::size_t repeat;
    std::string expected;
};

// Padding adds one 0x80 byte and an 8-byte length, so 55 bytes make 55 + 1 + 8 = 64, one block,
// while 56 overflow into a second. Likewise 119 bytes fill two blocks exactly and 120 need a
// third.
TEST_P(SHA1PathTest, MeetsPublishedVectorsAndPaddingBoundaries) {
    const DigestVector vectors[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
         "qrstu",
         1, "a49b2446a02c645bf419f995b67091253a04a259"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // 55 bytes pad into one block, 56 into two; 64 and 65 straddle a whole block.
        {"a", 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {"a", 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {"a", 63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {"a", 64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"a", 65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {"a", 119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {"a", 120, "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    };
    for (const auto& vector : vectors) {
        std::string text;
        for (std::size_t i = 0; i < vector.repeat; ++i) {
            text += vector.text;
        }
        const SHA1 sha(rawBytes(text));
        const Bytes digest = sha.calculate();
        EXPECT_EQ(digest.size(), SHA1::digestLength);
        EXPECT_EQ(hex(digest), vector.expected) << text.size() << " bytes";
        // calculate is const, and this check also proves the padding is not written into
        // `message`.
        EXPECT_EQ(sha.message, rawBytes(text)) << "the message must stay as it is";
    }
}

// The piece lengths sit around the 64-byte block so pending bytes get merged at every offset: 63
// leaves one short, 65 carries one over, and 999 leaves a single final byte of the 1000.
TEST_P(SHA1PathTest, PiecesOfAnyLengthDigestLikeTheWholeMessage) {
    const Bytes message = randomBytes(1000, 7);
    const SHA1::Digest whole = SHA1::digest(message);
    for (std::size_t pieceLength : {1, 3, 55, 63, 64, 65, 129, 999}) {
        SHA1::Hasher hasher;
        for (std::size_t offset = 0; offset < message.size(); offset += pieceLength) {
            // min trims the last piece to what remains, e.g. seven pieces of 129 cover 903 bytes,
            // leaving a final piece of 97.
            hasher.update(std::span(message).subspan(offset, std::min(pieceLength, message.size() - offset)));
            // An empty piece (here without any pointer) changes nothing, whatever is pending.
            hasher.update(std::span<const std::uint8_t>());
        }
        EXPECT_EQ(hasher.finish(), whole) << "pieces of " << pieceLength;
    }
}

// Enabling first lets usesProcessorInstructions answer for the hardware, since enabling does
// nothing where the instructions are absent. Lengths 0 through 320 cover every padding case over
// five blocks, each with its own seed.
TEST(SHA1Test, BothPathsAgreeOnEveryLengthUpToFiveBlocks) {
    SHA1::setProcessorInstructionsEnabledForTesting(true);
    if (!SHA1::usesProcessorInstructions()) {
        GTEST_SKIP() << "this processor has no SHA instructions";
    }
    for (std::size_t length = 0; length <= 5 * SHA1::blockLength; ++length) {
        const Bytes message = randomBytes(length, static_cast<unsigned>(length));
        SHA1::setProcessorInstructionsEnabledForTesting(true);
        const SHA1::Digest fast = SHA1::digest(message);
        SHA1::setProcessorInstructionsEnabledForTesting(false);
        const SHA1::Digest portable = SHA1::digest(message);
        EXPECT_EQ(fast, portable) << length << " bytes";
    }
    // Leaves the instructions enabled for the tests that follow, whatever the last iteration set.
    SHA1::setProcessorInstructionsEnabledForTesting(true);
}

// arrayOfBytes writes big-endian into exactly the given length: it keeps only the low bytes when
// the value is wider, pads with leading zeros when narrower, and sign-extends negatives as 0xFF.
TEST(ByteHelpersTest, ArrayOfBytesIsBigEndianInTheGivenLength) {
    EXPECT_EQ(arrayOfBytes(0x0102, 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(arrayOfBytes(0x010203, 2), (Bytes{0x02, 0x03})) << "only the low bytes remain";
    EXPECT_EQ(arrayOfBytes(std::uint8_t{0xAB}, 3), (Bytes{0x00, 0x00, 0xAB})) << "leading zeros";
    EXPECT_EQ(arrayOfBytes(std::int64_t{1}), (Bytes{0, 0, 0, 0, 0, 0, 0, 1})) << "the type's size by default";
    EXPECT_EQ(arrayOfBytes(-1, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(arrayOfBytes(42, 0).empty());
    EXPECT_EQ(bytes(0x0102), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x02})) << "eight bytes by default";
    EXPECT_EQ(bytes(-2, 3), (Bytes{0xFF, 0xFF, 0xFE}));

    Bytes data = rawBytes("ab");
    append(data, Bytes{0x01, 0x02});
    EXPECT_EQ(data, (Bytes{'a', 'b', 0x01, 0x02}));
}

}  // namespace
}  // namespace vantorell
