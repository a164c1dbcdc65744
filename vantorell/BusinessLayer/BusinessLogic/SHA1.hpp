#pragma once

#include "vantorell/BusinessLayer/BusinessLogic/ByteHelpers.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorell {

/// SHA-1 (FIPS 180-4), the digest behind the request signatures. Blocks run on the processor's
/// SHA instructions where it has them, and on portable code everywhere else.
class SHA1 {
public:
    static constexpr std::size_t digestLength = 20;
    static constexpr std::size_t blockLength = 64;
    using Digest = std::array<std::uint8_t, digestLength>;

    /// The bytes to digest.
    Bytes message;

    explicit SHA1(Bytes message);

    /// The 20-byte digest of `message`, which stays as it is.
    Bytes calculate() const;

    /// The digest of bytes that the caller keeps (no copy is made).
    static Digest digest(std::span<const std::uint8_t> bytes);

    /// Digests bytes that arrive in pieces, as if they were one message.
    class Hasher {
    public:
        Hasher();
        void update(std::span<const std::uint8_t> bytes);
        /// The digest of everything fed so far; the hasher is spent afterwards.
        Digest finish();

    private:
        std::array<std::uint32_t, 5> state_;
        std::array<std::uint8_t, blockLength> pending_{};
        std::size_t pendingLength_ = 0;
        std::uint64_t messageLength_ = 0;
    };

    /// Whether blocks currently run on the processor's SHA instructions.
    static bool usesProcessorInstructions();
    /// Lets tests run the portable code on a processor that has the instructions; enabling has
    /// no effect on a processor without them.
    static void setProcessorInstructionsEnabledForTesting(bool enabled);
};

}  // namespace vantorell
