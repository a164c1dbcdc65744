#pragma once

// Reads a form body (or a query) the way a server's standard form decoder does for these tests:
// pairs split at "&", each at its first "=", then "+" read as a blank and each "%hh" as its byte,
// in no particular order. Header-only.

#include <map>
#include <string>
#include <string_view>

#include "vantorell/BusinessLayer/BusinessLogic/URLEncodingExtensions.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::testing {

/// One name or value as a form decoder reads it: "+" is a blank, "%hh" the byte it names; a "%"
/// without two hex digits after it stays as it is. A value that decodes to no UTF-8 text is
/// given back as sent, so that a test sees what went out.
inline std::string formDecoded(std::string_view text) {
    return getURLDecodedString(text).value_or(std::string(text));
}

inline std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    for (const auto& pair : platform::split(body, "&")) {
        const auto equals = pair.find('=');
        const auto value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        fields[formDecoded(pair.substr(0, equals))] = formDecoded(value);
    }
    return fields;
}

}  // namespace vantorell::testing
