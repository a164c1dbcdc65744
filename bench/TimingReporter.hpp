#pragma once

// A console reporter that also keeps the CPU time of each benchmark run by name, so that a
// program can print the ratios of its variants once all have run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

class TimingReporter : public benchmark::ConsoleReporter {
public:
    TimingReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// numerator / denominator of two runs' times; nullopt unless both ran.
    std::optional<double> ratio(const std::string& numerator, const std::string& denominator) const {
        const auto top = seconds_.find(numerator);
        const auto bottom = seconds_.find(denominator);
        if (top == seconds_.end() || bottom == seconds_.end() || bottom->second <= 0) return std::nullopt;
        return top->second / bottom->second;
    }

private:
    std::map<std::string, double> seconds_;
};
