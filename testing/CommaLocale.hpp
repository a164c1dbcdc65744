#pragma once

// A locale with a decimal comma for the life of a test, where the machine has one, so that a
// locale-dependent number formatting or parsing would show.

#include <clocale>

namespace vantorell::testing {

class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) return;
        }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
};

}  // namespace vantorell::testing
