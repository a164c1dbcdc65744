#pragma once

// Reads property-list XML in time linear in the size of the document (the library's own reader
// builds every dictionary at a cost that grows with the square of its size), following XML's
// tag, attribute, comment and reference syntax, so that no other reader's leniency decides
// what a well-formed document holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListXmlReader {
public:
    struct Result {
        /// The root value; nullopt when the document is refused whole.
        std::optional<PropertyValue> value;
        /// Why the document was refused whole: "line L, column C: " (from 1; lines counted by
        /// line feeds, columns in bytes) and what is wrong there, or why its root value was
        /// refused. It never quotes the document's text. Empty when a value was read.
        std::string whyUnreadable;
        /// Entries left out because their values were refused.
        std::vector<PropertyList::LeftOutEntry> leftOut;
    };

    /// Reads a UTF-8 document: an optional XML declaration, comments, processing instructions
    /// and DOCTYPE, then <plist> holding one value (or that value alone). Elements may carry
    /// attributes, which are skipped; text may use the five named entities, character
    /// references, CDATA sections and comments. Integers are decimal or "0x" hexadecimal within
    /// 64 bits, dates "YYYY-MM-DDTHH:MM:SSZ" within what a Date holds, data base64; blanks around
    /// them are ignored. A value that is not well-formed or out of range is refused and its
    /// entry left out. Blanks, comments and processing instructions around the elements are
    /// skipped, and NUL bytes after the root element too. Anything else that is not
    /// well-formed (an unquoted or repeated attribute, text after the root element, a comment
    /// whose text holds "<!--"), a DOCTYPE with an internal subset, elements that are no
    /// property list and trees deeper than PropertyList::kMaxDepth refuse the whole document.
    /// Bytes inside texts are taken as they are (carriage returns, control characters and
    /// bytes that are not UTF-8 included), as earlier writers wrote them.
    static Result read(std::string_view text);
};

}  // namespace vantorell::platform
