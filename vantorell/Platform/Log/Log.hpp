#pragma once

// The library's one console. Lines keep the library's own texts; secrets are masked before a
// line is formed, so no token, password, OTP code, signature or Authorization value is ever logged.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorell/Platform/Json.hpp"

namespace vantorell::platform {

class SecretValueMask;

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

class Log {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    /// Replaces the sink. The default writes each line to standard error as
    /// "vantorell <level>: <line>" with the level in lower case ("vantorell warning: ...").
    /// An empty sink restores the default. A sink is handed the bare line.
    static void setSink(Sink sink);
    /// Lines below this level are dropped (default: Info).
    static void setLevel(LogLevel level);
    static LogLevel level();

    static void write(LogLevel level, std::string_view line);
    /// The same for a line built for the log alone: the sink gets it without a copy.
    static void write(LogLevel level, std::string&& line);
    static void write(LogLevel level, const char* line) { write(level, std::string_view(line)); }
    static void debug(std::string_view line) { write(LogLevel::Debug, line); }
    static void info(std::string_view line) { write(LogLevel::Info, line); }
    static void warning(std::string_view line) { write(LogLevel::Warning, line); }
    static void error(std::string_view line) { write(LogLevel::Error, line); }

    /// A secret's stand-in for the log: "<masked>" (or "" for an empty secret).
    static std::string mask(std::string_view secret);
    /// True for field and header names that hold secrets (token, password, OTP, signature,
    /// Authorization, secret...) and for the whole names pin, cvv, pwd and sig (a storage
    /// address's signature), compared without regard to case. oauth_signature_method names an
    /// algorithm, never a secret.
    static bool isSecretName(std::string_view name);
    /// True for a member whose value the masking by name masks whatever it holds: one under a
    /// secret name, or the "Value" of an object that carries a secret as a name/value pair.
    static bool isMaskedByName(std::string_view memberName, bool inSecretPair);
    /// True for an object that carries a secret as a name/value pair: its "Name" text, in any
    /// case, is a secret name ({"Name":"AccessToken","Value":"..."}).
    static bool holdsSecretPair(const Json& object);
    /// Where the values of "name=value" and "name: value" secrets stand in free text, written
    /// plainly or percent-encoded: what maskJsonText masks by name in text that is not JSON.
    static std::vector<std::pair<std::size_t, std::size_t>> secretValuePlaces(std::string_view text);
    /// JSON text with every secret field (at any depth) masked, dumped as appendMaskedJson
    /// dumps it; text that is not JSON is returned with "name=value" and "name: value" secrets masked, blanks or line breaks
    /// around the sign and percent-encoding ("AccessToken%3Dabc") included.
    ///
    /// With `knownSecrets`, every place where one of them stands is masked as well, as one span
    /// with what the masking by name masks around it, so that a known secret that runs on past
    /// where a name's value ends ("password=correct horse") is masked whole. The same holds for
    /// maskJson's texts and member names, and for the whole of maskForm's text.
    static std::string maskJsonText(std::string_view text, const SecretValueMask* knownSecrets = nullptr);
    /// The same for text received from outside, which fails closed as appendMaskedReply does:
    /// `shownMasked` is false when the text is JSON that holds a known secret where its dump may
    /// write it in a form that the mask does not know; the text returned must not be shown then.
    static std::string maskJsonText(std::string_view text, const SecretValueMask& knownSecrets, bool& shownMasked);
    /// The value with every secret field masked, and the "Value" of every object whose text
    /// "Name" is a secret name (an echoed {"Name":"AccessToken","Value":"..."} pair), both
    /// compared without regard to case; its texts are masked as free text (an echoed form body,
    /// a signed address). Takes time in proportion to the value's size.
    static Json maskJson(const Json& value, const SecretValueMask* knownSecrets = nullptr);
    /// Which texts namedSecrets takes: a reply can hold a million of them, or one of 30 MB, and
    /// each text taken is a copy. Texts of other lengths are left out; none after the most.
    struct TextBounds {
        std::size_t shortest = 0;
        std::size_t longest = std::string::npos;
        std::size_t most = std::string::npos;
    };
    /// The texts that stand under secret names in a value (at any depth, in lists too) and the
    /// "Value" texts of objects whose "Name" is a secret name: what maskJson masks by name, so
    /// that the same secrets can be masked by value where they stand under other names.
    /// Texts under `besidesName` (compared without regard to case) are left out.
    static std::vector<std::string> namedSecrets(const Json& value, std::string_view besidesName = {});
    static std::vector<std::string> namedSecrets(const Json& value, std::string_view besidesName, const TextBounds& bounds);
    /// Appends to `line` the dump of a JSON value (as Json::dump writes it, compact) with what
    /// maskJson masks by name and every place of a known secret masked in one masking over the
    /// dump, so that no byte of a known secret shows, even where the dump's syntax forms it
    /// ("[1234,5678]") or where part of it is masked by name as well. Of a longer dump only the
    /// first `mostShown` bytes show: the cut falls at a UTF-8 boundary and outside an escape, and
    /// a place masked across it is masked whole. `longestKnownForm` (at least the longest text
    /// that `knownSecrets` looks for) tells how far past the cut a known secret may reach.
    /// Takes time in proportion to what shows, whatever the value's size. False when the dump
    /// was cut.
    static bool appendMaskedJson(std::string& line, const Json& value, const SecretValueMask* knownSecrets,
                                 std::size_t mostShown = std::string::npos, std::size_t longestKnownForm = 0);
    /// What appendMaskedReply shows of a reply.
    enum class ReplyShown { Whole, Head, Nothing };
    /// appendMaskedJson for a value parsed from the text `received`, which fails closed: when a
    /// known secret stands in `received`, as it came or with its texts read as the dump writes
    /// them, anywhere but inside one text, inside one number, true, false or null where the dump
    /// writes the same bytes, or where the dump writes the received bytes alike (across blanks,
    /// across an escape that the dump writes otherwise but for one inside its hex digits, or in a
    /// number that the dump writes in its own form), and the dump writes any of what stands
    /// there, nothing is appended and the reply is shown by its length alone. A place that the
    /// dump does not write (past the head that shows) closes nothing. How often a secret stands
    /// decides nothing.
    static ReplyShown appendMaskedReply(std::string& line, std::string_view received, const Json& value,
                                        const SecretValueMask& knownSecrets, std::size_t mostShown);
    /// Where a line cut to at most `most` bytes for the log ends: at a UTF-8 boundary, outside
    /// a "\" or "%XX" escape and outside a stand-in ("<masked>").
    static std::size_t cutPlace(std::string_view line, std::size_t most);
    /// A form body or URL query ("a=1&b=2") with the values of secret names (read decoded)
    /// masked, and secrets inside the other values masked as free text.
    /// A pair is never cut inside a known secret.
    static std::string maskForm(std::string_view form, const SecretValueMask* knownSecrets = nullptr);
};

}  // namespace vantorell::platform
