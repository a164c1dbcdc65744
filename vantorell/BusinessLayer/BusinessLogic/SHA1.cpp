/*
 * SHA-1 hashing: a Hasher keeps the five-word state plus up to 63 pending bytes, update feeds
 * whole 64-byte blocks to compress, and finish pads the tail and writes the digest big-endian.
 * compress uses the processor's SHA instructions on x86 when CPUID reports SSSE3, SSE4.1 and SHA
 * and the shared atomic flag allows them, and the portable rounds otherwise. digest and calculate
 * wrap one Hasher for a whole message.
 */
#include "vantorell/BusinessLayer/BusinessLogic/SHA1.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VANTORELL_SHA1_X86 1
#endif

namespace vantorell {
namespace {

constexpr std::array<std::uint32_t, 5> initialState{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                                    0xC3D2E1F0u};

// Most significant byte first: bytes 01 02 03 04 give 0x01020304.
std::uint32_t loadBigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void storeBigEndian(std::uint32_t word, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

// The 80 rounds of the standard, with the message schedule kept as a ring of 16 words.
void compressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount) {
    // Each pass consumes one 64-byte block and adds its result into the state, so blocks may be
    // compressed in one call or across several.
    for (; blockCount > 0; --blockCount, blocks += SHA1::blockLength) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = loadBigEndian(blocks + 4 * i);
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t) {
            if (t >= 16) {
                // From round 16 on, the slot of word t-16 is overwritten with word t; for example
                // t = 20 writes w[4] from w[1], w[12], w[6] and the old w[4].
                w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            }
            std::uint32_t f;
            std::uint32_t k;
            // Four stages of twenty rounds, each with its own function and constant.
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = next;
        }
        // The block's result is added to the state it started from, not stored in its place.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef VANTORELL_SHA1_X86

// Only the functions marked with this may use the SHA and SSE4.1 intrinsics; they must run only
// when processorSupport is true.
#define VANTORELL_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Gives false when either CPUID leaf cannot be read, so the portable path is chosen.
bool processorHasShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// One group of four rounds. `schedule` holds the last sixteen message words as four lanes of
// four, the oldest word of each lane in its highest element; `previous` holds the state as it
// was before the group before this one, from which the instructions derive this group's e.
template <int Group>
VANTORELL_SHA_TARGET __attribute__((always_inline)) inline void roundGroup(__m128i& abcd, __m128i& previous,
                                                                           __m128i (&schedule)[4]) {
    // The lane for a group rotates through the four; from group 4 on it holds the oldest four
    // words and is replaced in place by the next four.
    __m128i& words = schedule[Group % 4];
    if constexpr (Group >= 4) {
        words = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(words, schedule[(Group + 1) % 4]), schedule[(Group + 2) % 4]),
            schedule[(Group + 3) % 4]);
    }
    // Group 0 follows no earlier rounds, so the starting e is simply added to its words; later
    // groups derive e from the a of the group before with sha1nexte.
    const __m128i e = Group == 0 ? _mm_add_epi32(previous, words) : _mm_sha1nexte_epu32(previous, words);
    previous = abcd;
    // Group / 5 picks the stage: groups 0 to 4 make rounds 0 to 19, groups 5 to 9 rounds 20 to 39,
    // and so on.
    abcd = _mm_sha1rnds4_epu32(abcd, e, Group / 5);
}

// The fold expression expands the twenty groups in order at compile time, so each Group stays a
// constant.
template <int... Groups>
VANTORELL_SHA_TARGET __attribute__((always_inline)) inline void eightyRounds(
    __m128i& abcd, __m128i& previous, __m128i (&schedule)[4], std::integer_sequence<int, Groups...>) {
    (roundGroup<Groups>(abcd, previous, schedule), ...);
}

VANTORELL_SHA_TARGET void compressWithShaInstructions(std::uint32_t* state, const std::uint8_t* blocks,
                                                      std::size_t blockCount) {
    // Reverses all sixteen bytes of a lane, which makes each word big-endian and puts the first
    // word in the highest element, as roundGroup expects.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; blockCount > 0; --blockCount, blocks += SHA1::blockLength) {
        // Kept for the addition after the eighty rounds.
        const __m128i savedAbcd = abcd;
        const __m128i savedE = e;
        __m128i schedule[4];
        for (int lane = 0; lane < 4; ++lane) {
            schedule[lane] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * lane)), byteSwap);
        }
        __m128i previous = e;
        eightyRounds(abcd, previous, schedule, std::make_integer_sequence<int, 20>{});
        // The new e comes from the last group's previous abcd through sha1nexte, added to the e
        // saved before the block.
        e = _mm_sha1nexte_epu32(previous, savedE);
        abcd = _mm_add_epi32(abcd, savedAbcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

// Probed once when the program starts; every later switch is bounded by it.
const bool processorSupport = processorHasShaInstructions();

#else

constexpr bool processorSupport = false;

#endif

// Relaxed ordering is enough because only this flag is read, and each call of compress works with
// whichever path it sees.
std::atomic<bool> processorInstructionsEnabled{processorSupport};

void compress(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount) {
#ifdef VANTORELL_SHA1_X86
    if (processorInstructionsEnabled.load(std::memory_order_relaxed)) {
        compressWithShaInstructions(state, blocks, blockCount);
        return;
    }
#endif
    compressPortable(state, blocks, blockCount);
}

}  // namespace

SHA1::SHA1(Bytes message) : message(std::move(message)) {}

Bytes SHA1::calculate() const {
    const Digest result = digest(message);
    return Bytes(result.begin(), result.end());
}

SHA1::Digest SHA1::digest(std::span<const std::uint8_t> bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

SHA1::Hasher::Hasher() : state_(initialState) {}

// Completes a partial block first, then compresses whole blocks straight from the input and keeps
// the rest: with 60 bytes pending and 10 given, 4 complete a block, and 6 stay pending.
void SHA1::Hasher::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry no pointer at all, which memcpy must never be given.
    if (bytes.empty()) {
        return;
    }
    messageLength_ += bytes.size();
    if (pendingLength_ > 0) {
        const std::size_t taken = std::min(bytes.size(), blockLength - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, bytes.data(), taken);
        pendingLength_ += taken;
        bytes = bytes.subspan(taken);
        if (pendingLength_ < blockLength) {
            return;
        }
        compress(state_.data(), pending_.data(), 1);
        pendingLength_ = 0;
    }
    const std::size_t wholeBlocks = bytes.size() / blockLength;
    if (wholeBlocks > 0) {
        compress(state_.data(), bytes.data(), wholeBlocks);
        bytes = bytes.subspan(wholeBlocks * blockLength);
    }
    if (!bytes.empty()) {
        std::memcpy(pending_.data(), bytes.data(), bytes.size());
        pendingLength_ = bytes.size();
    }
}

SHA1::Digest SHA1::Hasher::finish() {
    // One 0x80 byte, zeros up to 56 modulo 64, then the message length in bits.
    constexpr std::size_t lengthField = 8;
    pending_[pendingLength_++] = 0x80;
    // The length needs the last 8 bytes, so when the 0x80 byte leaves more than 56 in use an extra
    // block is compressed: 56 pending gives 57 and two blocks, 55 gives 56 and one.
    if (pendingLength_ > blockLength - lengthField) {
        std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.end(), 0);
        compress(state_.data(), pending_.data(), 1);
        pendingLength_ = 0;
    }
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_),
              pending_.end() - static_cast<std::ptrdiff_t>(lengthField), 0);
    const std::uint64_t lengthInBits = messageLength_ * 8;
    // The 64-bit bit count is written high word first, big-endian, into the last eight bytes.
    storeBigEndian(static_cast<std::uint32_t>(lengthInBits >> 32), pending_.data() + blockLength - 8);
    storeBigEndian(static_cast<std::uint32_t>(lengthInBits), pending_.data() + blockLength - 4);
    compress(state_.data(), pending_.data(), 1);
    pendingLength_ = 0;

    Digest result;
    for (std::size_t word = 0; word < state_.size(); ++word) {
        storeBigEndian(state_[word], result.data() + 4 * word);
    }
    return result;
}

bool SHA1::usesProcessorInstructions() {
    return processorInstructionsEnabled.load(std::memory_order_relaxed);
}

// Enabling is ANDed with processorSupport, so a test can force the portable path but never
// instructions the processor lacks.
void SHA1::setProcessorInstructionsEnabledForTesting(bool enabled) {
    processorInstructionsEnabled.store(enabled && processorSupport, std::memory_order_relaxed);
}

}  // namespace vantorell
