#pragma once

#include <stdexcept>
#include <string>

namespace vantorell::platform {

/// A store failure: SQLite's own message, or a request that names an entity or attribute the
/// schema does not have. The store layer throws it; the data access layer turns it into the
/// empty results and log lines that its callers expect.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vantorell::platform
