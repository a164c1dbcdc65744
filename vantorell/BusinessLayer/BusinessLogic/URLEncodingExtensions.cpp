/*
 * Percent-encodes URL values with the unreserved set, and decodes them by first reading each "+"
 * as "%20".
 */
#include "vantorell/BusinessLayer/BusinessLogic/URLEncodingExtensions.hpp"

#include "vantorell/Platform/Text.hpp"

namespace vantorell {

std::string doURLEncodedString(std::string_view text) {
    return platform::percentEncode(text, platform::CharacterSet::Unreserved);
}

std::optional<std::string> getURLDecodedString(std::string_view text) {
    // Rewriting "+" before decoding makes it a space, while an escaped "%2B" still decodes to "+".
    return platform::percentDecode(platform::replaceAll(text, "+", "%20"));
}

}  // namespace vantorell
