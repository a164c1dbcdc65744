#pragma once

// Runs a RapidCheck property as a GoogleTest with the budget of a randomized search.
//
// By default (CI, a plain ctest run) the search is repeatable: a fixed seed and a fixed number of
// cases, fewer under AddressSanitizer, which runs each case several times slower. A longer search
// with a random seed is the same program with RapidCheck's own settings in RC_PARAMS, e.g.
//
//     RC_PARAMS="max_success=20000" build/default/platform_search_tests
//
// and a failure found that way replays with RC_PARAMS="seed=<the seed printed> max_success=<at
// least the number of the failing case>" (the same seed draws the same cases in order). Every run prints its seed and its number of cases first;
// a failing case is shrunk to the shortest one that still fails before it is printed.

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace vantorell::testing {

struct SearchBudget {
    int cases = 100;              // cases in the default build
    int casesUnderAsan = 25;      // cases under AddressSanitizer
    std::uint64_t seed = 20261214;
    int maxSize = 100;            // RapidCheck's size: how long the drawn sequences grow
};

inline bool builtWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/// The parameters of this run: RapidCheck's own (RC_PARAMS) when given, else the budget's.
inline rc::detail::TestParams searchParameters(const SearchBudget& budget) {
    auto parameters = rc::detail::configuration().testParams;
    const char* given = std::getenv("RC_PARAMS");
    if (given != nullptr) {
        if (std::string(given).find("max_size") == std::string::npos) parameters.maxSize = budget.maxSize;
        return parameters;
    }
    parameters.seed = budget.seed;
    parameters.maxSuccess = builtWithAddressSanitizer() ? budget.casesUnderAsan : budget.cases;
    parameters.maxSize = budget.maxSize;
    return parameters;
}

/// Checks `property` (a callable taking drawn arguments, as for rc::check) within the current
/// GoogleTest, failing it with RapidCheck's report of the shrunk case.
template <class Property>
void searchProperty(const SearchBudget& budget, Property&& property) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    rc::detail::TestMetadata metadata;
    metadata.id = std::string(test->test_suite_name()) + "/" + test->name();
    metadata.description = test->name();
    const auto parameters = searchParameters(budget);
    std::cout << "search " << metadata.id << ": seed=" << parameters.seed << " cases=" << parameters.maxSuccess
              << " max_size=" << parameters.maxSize << std::endl;
    const auto result = rc::detail::checkProperty(rc::detail::toProperty(std::forward<Property>(property)), metadata,
                                                  parameters);
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    if (result.template is<rc::detail::SuccessResult>()) {
        std::cout << report.str() << std::endl;
    } else {
        ADD_FAILURE() << report.str() << "\nreplay with RC_PARAMS=\"seed=" << parameters.seed
                      << " max_success=" << parameters.maxSuccess << "\"";
    }
}

}  // namespace vantorell::testing
