#pragma once

// What the device-cart benchmarks share: a device store in a scratch directory, and a reporter
// that prints the cost per line of a benchmark run at several cart sizes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace vantorell::bench {

/// A layer over a store in a directory of its own, removed afterwards.
class ScratchCart {
public:
    ScratchCart() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-cart-bench-XXXXXX").string();
        directory_ = ::mkdtemp(pattern.data());
        layer_ = std::make_unique<CoreDataAccessLayer>();
        layer_->setApplicationDocumentsDirectory(directory_);
    }
    ~ScratchCart() {
        layer_.reset();
        std::filesystem::remove_all(directory_);
    }
    CoreDataAccessLayer& layer() { return *layer_; }

private:
    std::filesystem::path directory_;
    std::unique_ptr<CoreDataAccessLayer> layer_;
};

/// Keeps the time of each run so that the per-line costs can be printed once all have run.
class PerLineReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// One line per cart size of the benchmark `name` (its argument is the number of lines), then
    /// the cost per line at 10,000 lines over that at 1,000 (near 1 when nothing grows faster
    /// than the cart).
    void printPerLine(const std::string& name, std::initializer_list<int> sizes) const {
        for (const int lines : sizes) {
            if (const auto time = find(name + "/" + std::to_string(lines))) {
                std::printf("%s %5d lines: %8.3f ms, %7.2f us per line\n", name.c_str(), lines, *time,
                            1000.0 * *time / lines);
            }
        }
        const auto thousand = find(name + "/1000");
        const auto tenThousand = find(name + "/10000");
        if (thousand && tenThousand && *thousand > 0) {
            std::printf("%s cost per line, 10,000 / 1,000 lines: %.2f\n", name.c_str(),
                        (*tenThousand / 10000) / (*thousand / 1000));
        }
    }

    /// The time in milliseconds of the run whose name is `prefix`, or `prefix` and "/...".
    std::optional<double> find(const std::string& prefix) const {
        for (const auto& [name, time] : milliseconds_) {
            if (name.rfind(prefix, 0) == 0 && (name.size() == prefix.size() || name[prefix.size()] == '/')) {
                return time;
            }
        }
        return std::nullopt;
    }

private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace vantorell::bench
