#pragma once

#include <string>
#include <string_view>

namespace vantorell::platform {

/// The name that a log line gives a dictionary entry: the keys from the root down, joined by
/// "/". Keys come from a file that anyone may have written, so a control character shows
/// escaped ("\n", "\t", "\x01", "\u0085"), and so do each byte that is not UTF-8 ("\xE9"),
/// the characters that viewers break lines at or reorder text by (U+2028, U+2029, U+202A to
/// U+202E and U+2066 to U+2069, as "\u2028"), the quotation mark ("\"") and the backslash
/// ("\\"): a key can neither begin a log line of its own, nor close the quotes it stands in, nor
/// pass for another key, nor put raw bytes into the log. The name keeps at most
/// PropertyList::kMaxLeftOutNameBytes of that text, cut between characters and escapes, and then
/// ends in PropertyList::kLeftOutNameCutMark.
class PropertyListEntryName {
public:
    /// Appends a part (a key, or the "/" between two); nothing once the name was cut. The
    /// name is bounded as it is built, so that long keys never build a long name.
    void append(std::string_view part);
    std::string text() const;

private:
    std::string text_;
    bool cut_ = false;
};

}  // namespace vantorell::platform
