#pragma once

#include <string>
#include <string_view>

namespace vantorell::platform {

/// The name that a log line gives a dictionary entry: the keys from the root down, joined by
/// "/". Keys come from a file that anyone may have written, so a control character shows
/// escaped ("\n", "\t", "\x01", "\u0085"), and so do each byte that is not UTF-8 ("\xE9"),
/// the characters that viewers break lines at (U+2028, U+2029) and the format characters, which
/// show nothing yet hide or reorder text (Unicode's general category Cf: U+200B, U+200E,
/// U+202E, U+FEFF, ... as "\u200B"; beyond U+FFFF as "\U000E0001"), the quotation mark ("\""),
/// the backslash ("\\") and a "/" inside a key ("\/"): a key can neither begin a log line of
/// its own, nor close the quotes it stands in, nor hide or reorder what it shows, nor pass for
/// another key or for keys nested another way, nor put raw bytes into the log. Every "\" in a
/// name begins one of these escapes, and every raw "/" stands between two keys. The name keeps
/// at most PropertyList::kMaxLeftOutNameBytes of that text, cut between characters and escapes,
/// and then ends in PropertyList::kLeftOutNameCutMark.
class PropertyListEntryName {
public:
    /// Appends the key of the next dictionary down, after a "/" unless it is the first;
    /// nothing once the name was cut. The name is bounded as it is built, so that long keys
    /// never build a long name.
    void appendKey(std::string_view key);
    std::string text() const;

private:
    /// Appends shown text whole, or cuts the name when it would not fit.
    bool add(std::string_view shown);

    std::string text_;
    bool hasKey_ = false;
    bool cut_ = false;
};

}  // namespace vantorell::platform
