#pragma once

// The oracle of the randomized searches of the Debug log's masking: the runs of a secret that a
// log line must not show. A run is 4 bytes of the secret, as they are or in one of the forms in
// which a reply may echo them (JSON-escaped, every character beyond ASCII as a "\u" escape,
// as PHP writes JSON once and twice, every byte percent-encoded, as an HTML form encodes it), or 8
// characters of one of its base64 forms, so that a leak that holds no 4 raw bytes in a row
// ("A%2FB+C%2FD") is found as well. The judgement is differential:
// the same reply is logged once more with every copy of the secret replaced by its placeholder
// twin (EchoedSecret), and a run that a line holds is a leak only where the twin's line does not
// hold it, so that a run that ordinary bytes happen to spell is never taken for one.

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorell::testing {

class SecretRuns {
public:
    static constexpr std::size_t kRun = 4;
    static constexpr std::size_t kBase64Run = 8;

    explicit SecretRuns(std::string_view secret) {
        // Any 4 bytes as they are; 4 bytes (whole characters) in each escaped or encoded form.
        for (std::size_t at = 0; at + kRun <= secret.size(); ++at) add(std::string(secret.substr(at, kRun)));
        for (std::size_t at = 0; at < secret.size(); ++at) {
            if (isContinuation(secret[at])) continue;
            std::size_t end = at + kRun;
            if (end > secret.size()) break;
            while (end < secret.size() && isContinuation(secret[end])) ++end;
            const auto bytes = secret.substr(at, end - at);
            const std::string php = phpEscaped(bytes);
            for (const auto& form : {jsonEscaped(bytes), unicodeEscaped(bytes, "0123456789abcdef"),
                                     unicodeEscaped(bytes, "0123456789ABCDEF"), percentEncoded(bytes, "0123456789ABCDEF"),
                                     percentEncoded(bytes, "0123456789abcdef"), htmlFormEncoded(bytes, "0123456789ABCDEF"),
                                     htmlFormEncoded(bytes, "0123456789abcdef"), php, phpEscaped(php), jsonEscaped(php)}) {
                add(form);
            }
        }
        for (const auto& form : base64Forms(secret)) {
            for (std::size_t at = 0; at + kBase64Run <= form.size(); ++at) add(form.substr(at, kBase64Run));
        }
    }

    /// The runs of the secret that `line` holds and `twinLine` does not.
    std::vector<std::string> leakedIn(std::string_view line, std::string_view twinLine) const {
        std::vector<std::string> leaks;
        for (const auto& run : runsIn(line)) {
            if (twinLine.find(run) == std::string_view::npos) leaks.push_back(run);
        }
        return leaks;
    }

    /// Each run that `line` holds, once.
    std::vector<std::string> runsIn(std::string_view line) const {
        std::set<std::string> found;
        for (std::size_t at = 0; at + kRun <= line.size(); ++at) {
            if (!firstTwo_[pair(line.data() + at)]) continue;
            const auto candidates = byPrefix_.find(prefix(line.data() + at));
            if (candidates == byPrefix_.end()) continue;
            for (const auto& run : candidates->second) {
                if (line.substr(at, run.size()) == run) found.insert(run);
            }
        }
        return {found.begin(), found.end()};
    }

    /// The secret as Json::dump writes a text: the quote, the backslash and control characters escaped.
    static std::string jsonEscaped(std::string_view text) {
        std::string out;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (byte < 0x20) {
                        out += "\\u00";
                        out += "0123456789abcdef"[byte >> 4];
                        out += "0123456789abcdef"[byte & 0xF];
                    } else {
                        out += c;
                    }
            }
        }
        return out;
    }

    /// Every byte of `text` as "%XX".
    static std::string percentEncoded(std::string_view text, const char* hex) {
        std::string out;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
        return out;
    }

    /// As an HTML form encodes a value: letters, digits and "*-._" as they are, a blank as "+",
    /// every other byte as "%XX".
    static std::string htmlFormEncoded(std::string_view text, const char* hex) {
        std::string out;
        for (const char c : text) {
            const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              std::string_view("*-._").find(c) != std::string_view::npos;
            if (kept) {
                out += c;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += percentEncoded(std::string_view(&c, 1), hex);
            }
        }
        return out;
    }

    /// As PHP writes a JSON text: every character beyond ASCII as "\u" escapes in lower-case hex,
    /// "/" as "\/".
    static std::string phpEscaped(std::string_view text) { return unicodeEscaped(text, "0123456789abcdef"); }

    /// The standard alphabet and the URL-safe one, with padding and without.
    static std::vector<std::string> base64Forms(std::string_view text) {
        const std::string standard = base64(text, "+/");
        const std::string urlSafe = base64(text, "-_");
        const auto unpadded = [](std::string form) {
            while (!form.empty() && form.back() == '=') form.pop_back();
            return form;
        };
        return {standard, urlSafe, unpadded(standard), unpadded(urlSafe)};
    }

    static std::string base64(std::string_view text, const char* lastTwo) {
        const std::string alphabet = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") + lastTwo;
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += 3) {
            std::uint32_t group = static_cast<unsigned char>(text[at]) << 16;
            if (at + 1 < text.size()) group |= static_cast<unsigned char>(text[at + 1]) << 8;
            if (at + 2 < text.size()) group |= static_cast<unsigned char>(text[at + 2]);
            out += alphabet[(group >> 18) & 63];
            out += alphabet[(group >> 12) & 63];
            out += at + 1 < text.size() ? alphabet[(group >> 6) & 63] : '=';
            out += at + 2 < text.size() ? alphabet[group & 63] : '=';
        }
        return out;
    }

    /// The length of the UTF-8 character that begins at `at` (1 for ASCII), or 0 where the bytes
    /// there begin none.
    static std::size_t characterLength(std::string_view text, std::size_t at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                                   : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return 0;
        for (std::size_t i = 1; i < length; ++i) {
            if (!isContinuation(text[at + i])) return 0;
        }
        return length;
    }

private:
    /// The text with "/" as "\/" and every character beyond ASCII as "\u" escapes (two for one
    /// beyond the first plane), the rest as jsonEscaped writes it.
    static std::string unicodeEscaped(std::string_view text, const char* hex) {
        std::string out;
        const auto unit = [&out, hex](std::uint32_t value) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
        };
        for (std::size_t at = 0; at < text.size();) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte < 0x80) {
                out += byte == '/' ? std::string("\\/") : jsonEscaped(text.substr(at, 1));
                ++at;
                continue;
            }
            const std::size_t length = characterLength(text, at);
            if (length == 0) {
                unit(0xFFFD);  // a byte of no character, as a writer that does not refuse it substitutes it
                ++at;
                continue;
            }
            std::uint32_t value = byte & (0x3F >> (length - 1));
            for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (text[at + i] & 0x3F);
            if (value >= 0x10000) {
                unit(0xD800 + ((value - 0x10000) >> 10));
                unit(0xDC00 + ((value - 0x10000) & 0x3FF));
            } else {
                unit(value);
            }
            at += length;
        }
        return out;
    }

    static bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    static std::uint32_t prefix(const char* bytes) {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }

    static std::size_t pair(const char* bytes) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])) << 8 | static_cast<unsigned char>(bytes[1]);
    }

    void add(const std::string& run) {
        firstTwo_[pair(run.data())] = true;
        auto& runs = byPrefix_[prefix(run.data())];
        if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(run);
    }

    // The runs by their first 4 bytes, so that a line is read once, and their first 2 bytes, so
    // that most bytes of a line cost one read.
    std::bitset<65536> firstTwo_;
    std::unordered_map<std::uint32_t, std::vector<std::string>> byPrefix_;
};

/// The run in hex and the bytes around its first place in `line`, for a report.
inline std::string leakReport(const std::string& line, const std::string& run) {
    std::string hex;
    for (const char c : run) {
        hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
        hex += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xF];
    }
    const auto at = line.find(run);
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "\"" + run + "\" (" + hex + ") at " + std::to_string(at) + ": ..." + line.substr(from, 160 + run.size()) + "...";
}

}  // namespace vantorell::testing
