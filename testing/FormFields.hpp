#pragma once

// Reads a form body (or a query) the way a server's standard form decoder does for these tests:
// pairs split at "&", each at its first "=", then "+" read as a blank and each "%hh" as its byte,
// in no particular order. Header-only.

#include <map>
#include <string>
#include <string_view>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::testing {

/// One name or value as a form decoder reads it: "+" is a blank, "%hh" the byte it names; a "%"
/// without two hex digits after it stays as it is.
inline std::string formDecoded(std::string_view text) {
    const auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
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
