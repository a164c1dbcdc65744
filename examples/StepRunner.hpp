#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorell::examples {

/// A step's failure: the library's message, as the customer would be shown it.
class StepFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Runs the steps of a session one after the other: a progress line for each, then what the
/// customer sees, then whether it passed. A failed step shows its message and the session goes
/// on; the summary counts the steps and gives the time taken.
class StepRunner {
public:
    enum class Effect {
        ReadOnly,
        ChangesMerchantData,  ///< runs only where orders may be placed
    };

    /// Returns the lines the customer sees; throws StepFailed (or any std::exception) to fail.
    using Step = std::function<std::vector<std::string>()>;

    StepRunner(std::ostream& out, bool mayChangeMerchantData);

    void add(std::string title, Effect effect, Step step);

    /// Runs every step and prints the summary. True when no step failed.
    bool runAll();

    int passed() const { return passed_; }
    int failed() const { return failed_; }
    int skipped() const { return skipped_; }

private:
    struct Entry {
        std::string title;
        Effect effect;
        Step step;
    };

    void run(std::size_t index, const Entry& entry);

    std::ostream& out_;
    bool mayChangeMerchantData_;
    std::vector<Entry> entries_;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

}  // namespace vantorell::examples
