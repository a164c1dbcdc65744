/*
 * Runs the queued steps in the order they were added. Each step gets a numbered progress line, the
 * lines it returned and its outcome, and the run ends with a summary of counts and elapsed time. A
 * step that changes merchant data is skipped unless the runner was allowed to change it. An
 * exception from a step counts as a failure, and the next step still runs.
 */
#include "examples/StepRunner.hpp"

#include <chrono>
#include <exception>
#include <iomanip>
#include <utility>

namespace vantorell::examples {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kIndent = "        ";

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The library's messages may hold line breaks; every line keeps the step's indent.
std::string indented(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        // Continuation lines line up under the first; "a\nb" becomes "a\n        b".
        if (c == '\n') out += kIndent;
    }
    return out;
}

}  // namespace

StepRunner::StepRunner(std::ostream& out, bool mayChangeMerchantData)
    : out_(out), mayChangeMerchantData_(mayChangeMerchantData) {}

void StepRunner::add(std::string title, Effect effect, Step step) {
    entries_.push_back({std::move(title), effect, std::move(step)});
}

bool StepRunner::runAll() {
    const auto start = Clock::now();
    for (std::size_t index = 0; index < entries_.size(); ++index) run(index, entries_[index]);
    const auto elapsed = millisecondsSince(start);
    out_ << "\n"
         << passed_ << " of " << entries_.size() << " steps passed, " << failed_ << " failed, " << skipped_
         << " skipped, in " << elapsed / 1000 << "." << std::setw(3) << std::setfill('0') << elapsed % 1000
         << std::setfill(' ') << " s" << std::endl;
    return failed_ == 0;
}

void StepRunner::run(std::size_t index, const Entry& entry) {
    // Width 2 aligns step numbers up to 99, e.g. "[ 3/12]".
    out_ << "[" << std::setw(2) << index + 1 << "/" << entries_.size() << "] " << entry.title << std::endl;
    if (entry.effect == Effect::ChangesMerchantData && !mayChangeMerchantData_) {
        ++skipped_;
        out_ << kIndent << "skipped: it changes the merchant's data (--place-orders allows it)" << std::endl;
        return;
    }
    const auto start = Clock::now();
    try {
        // A step counts as passed only after all its lines print; a throw partway keeps the
        // printed lines and counts as a failure.
        for (const auto& line : entry.step()) out_ << kIndent << indented(line) << "\n";
        ++passed_;
        out_ << kIndent << "passed (" << millisecondsSince(start) << " ms)" << std::endl;
    } catch (const std::exception& failure) {
        ++failed_;
        out_ << kIndent << "FAILED: " << indented(failure.what()) << std::endl;
    }
}

}  // namespace vantorell::examples
