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
//
// RapidCheck runs a failing case again to shrink it and to print it: a case that failed once and
// passes when run again would leave no report. So the report of the first case that fails is
// written as it happens, to standard error and to a file beside the test program
// (search-failures/), whose path the run prints.

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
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

/// The report of the first case of a search that failed, kept as the case ends: what RapidCheck
/// prints comes from running the case again, which may pass.
class FirstFailureRecord {
public:
    FirstFailureRecord(std::string id, const rc::detail::TestParams& parameters)
        : id_(std::move(id)), parameters_(parameters) {}

    /// Called with every case that ends, shrinks too; only the first failure is kept. Cheap for
    /// a case that passes.
    void note(const rc::detail::CaseDescription& description) {
        if (kept_) return;
        if (description.result.type != rc::detail::CaseResult::Type::Failure) {
            if (description.result.type == rc::detail::CaseResult::Type::Success) ++passed_;
            return;
        }
        kept_ = true;
        const std::string report = reportOf(description);
        std::cerr << report << std::flush;
        file_ = writtenToAFile(report);
        if (file_) std::cerr << "search " << id_ << ": that report is kept in " << file_->string() << std::endl;
    }

    /// Where the first failure's report was kept, if a case failed and the file could be written.
    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    std::string reportOf(const rc::detail::CaseDescription& description) const {
        std::ostringstream report;
        report << "search " << id_ << ": case " << passed_ + 1 << " failed (seed=" << parameters_.seed
               << "), as it happened:\n"
               << description.result.description << "\n";
        if (description.example) {
            for (const auto& [type, value] : description.example()) report << type << ":\n" << value << "\n";
        }
        report << "replay with RC_PARAMS=\"seed=" << parameters_.seed << " max_success=" << parameters_.maxSuccess
               << "\"\n";
        return report.str();
    }

    /// search-failures/<test>-seed<seed>-pid<pid>.txt beside the test program; nullopt when it
    /// cannot be written (the report is on standard error still).
    std::optional<std::filesystem::path> writtenToAFile(const std::string& report) const {
        std::error_code error;
        const auto directory = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "search-failures";
        if (error || (std::filesystem::create_directories(directory, error), error)) return std::nullopt;
        std::string name = id_;
        for (char& character : name) {
            if (character == '/') character = '.';
        }
        const auto path = directory / (name + "-seed" + std::to_string(parameters_.seed) + "-pid" +
                                       std::to_string(::getpid()) + ".txt");
        std::ofstream file(path);
        file << report;
        file.close();
        if (!file) return std::nullopt;
        return path;
    }

    std::string id_;
    rc::detail::TestParams parameters_;
    bool kept_ = false;
    int passed_ = 0;
    std::optional<std::filesystem::path> file_;
};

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
    FirstFailureRecord firstFailure(metadata.id, parameters);
    const auto recorded = rc::gen::map(rc::detail::toProperty(std::forward<Property>(property)),
                                       [&firstFailure](rc::detail::CaseDescription description) {
                                           firstFailure.note(description);
                                           return description;
                                       });
    const auto result = rc::detail::checkProperty(recorded, metadata, parameters);
    std::ostringstream report;
    rc::detail::printResultMessage(result, report);
    if (result.template is<rc::detail::SuccessResult>()) {
        std::cout << report.str() << std::endl;
    } else {
        const std::string kept =
            firstFailure.file() ? "\nthe first failing case, as it happened: " + firstFailure.file()->string() : "";
        ADD_FAILURE() << report.str() << "\nreplay with RC_PARAMS=\"seed=" << parameters.seed
                      << " max_success=" << parameters.maxSuccess << "\"" << kept;
    }
}

}  // namespace vantorell::testing
