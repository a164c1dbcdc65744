#pragma once

// Percent-encoding of texts used as values inside a URL, offered to host applications.
// The library's own requests do not go through these: they have their own encoding.

#include <optional>
#include <string>
#include <string_view>

namespace vantorell {

/// `text` encoded for use as a URL value: ASCII letters, digits and "-", "_", ".", "~", "[", "]"
/// stay; every other byte becomes "%" and two upper-case hex digits of its UTF-8 form (so a "+"
/// becomes "%2B" and a space "%20"). Bytes that are not UTF-8 are encoded one by one.
std::string doURLEncodedString(std::string_view text);

/// The decoding of such a value: every "+" is first read as a space, then every "%" followed by
/// two hex digits is turned back into its byte. A "%" not followed by two hex digits stays as it
/// is. nullopt when the decoded bytes are not valid UTF-8 (for example "%FF" alone), so that a
/// text that cannot be decoded is never mistaken for a decoded one.
std::optional<std::string> getURLDecodedString(std::string_view text);

}  // namespace vantorell
