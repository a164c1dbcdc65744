#pragma once

// Reads property-list XML in time linear in the size of the document (the library's own reader
// builds every dictionary at a cost that grows with the square of its size), following XML's
// tag, attribute, comment and reference syntax, so that no other reader's leniency decides
// what a well-formed document holds.

#include <optional>
#include <string_view>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListXmlReader {
public:
    struct Result {
        /// The root value; nullopt when the text is no property list or its root was refused.
        std::optional<PropertyValue> value;
        /// The text is not XML that this reader parses (not well-formed, or a DOCTYPE with an
        /// internal subset): a more lenient reader may still try it.
        bool notXml = false;
        /// Entries left out because their values were refused.
        std::vector<PropertyList::LeftOutEntry> leftOut;
    };

    /// Reads a UTF-8 document: an optional XML declaration, comments, processing instructions
    /// and DOCTYPE, then <plist> holding one value (or that value alone). Elements may carry
    /// attributes, which are skipped; text may use the five named entities, character
    /// references, CDATA sections and comments. Integers are decimal or "0x" hexadecimal within
    /// 64 bits, dates "YYYY-MM-DDTHH:MM:SSZ" within what a Date holds, data base64; blanks around
    /// them are ignored. A value that is not well-formed or out of range is refused and its
    /// entry left out. Trees deeper than PropertyList::kMaxDepth are no property list.
    static Result read(std::string_view text);
};

}  // namespace vantorell::platform
