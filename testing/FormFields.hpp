#pragma once

// Reads a form body (or a query) the way a server does for these tests: pairs split at "&",
// each at its first "=", in no particular order. Header-only.

#include <map>
#include <string>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::testing {

inline std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    for (const auto& pair : platform::split(body, "&")) {
        const auto equals = pair.find('=');
        fields[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    }
    return fields;
}

}  // namespace vantorell::testing
