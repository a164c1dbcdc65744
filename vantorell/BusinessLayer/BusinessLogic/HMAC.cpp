/*
 * Computes HMAC-SHA1. A key longer than one SHA-1 block is first replaced by its digest. The
 * block-padded key is XORed with 0x36 for the inner hash over the message, and with 0x5C for the
 * outer hash over the inner digest.
 */
#include "vantorell/BusinessLayer/BusinessLogic/HMAC.hpp"

#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

#include <algorithm>
#include <array>

namespace vantorell {
namespace {

using Block = std::array<std::uint8_t, SHA1::blockLength>;

// The key, at most one block long, padded with zeros and combined with the pad byte.
Block paddedKey(std::span<const std::uint8_t> key, std::uint8_t pad) {
    Block block;
    // Bytes past the key keep the pad value, which equals zero padding XOR pad. The key must be at
    // most one block long.
    block.fill(pad);
    std::transform(key.begin(), key.end(), block.begin(), block.begin(),
                   [](std::uint8_t keyByte, std::uint8_t padByte) { return keyByte ^ padByte; });
    return block;
}

}  // namespace

Bytes HMAC::sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    SHA1::Digest digestedKey;
    // A key of exactly one block is used as it is; digestedKey lives at function scope because key
    // then views it.
    if (key.size() > SHA1::blockLength) {
        digestedKey = SHA1::digest(key);
        key = digestedKey;
    }

    SHA1::Hasher inner;
    inner.update(paddedKey(key, 0x36));
    inner.update(message);
    const SHA1::Digest innerDigest = inner.finish();

    SHA1::Hasher outer;
    outer.update(paddedKey(key, 0x5C));
    outer.update(innerDigest);
    const SHA1::Digest mac = outer.finish();
    return Bytes(mac.begin(), mac.end());
}

Bytes HMAC::sha1(std::string_view key, std::string_view message) {
    return sha1(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

}  // namespace vantorell
