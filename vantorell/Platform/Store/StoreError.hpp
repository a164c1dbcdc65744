#pragma once

#include <stdexcept>
#include <string>

namespace vantorell::platform {

/// A store failure: SQLite's own message, or a request that names an entity or attribute the
/// schema does not have. The store layer throws it; the data access layer turns it into the
/// empty results and log lines that its callers expect.
class StoreError : public std::runtime_error {
public:
    enum class Kind {
        Failure,      ///< anything that may pass: a full disk, an I/O error, a bad request
        Busy,         ///< another connection holds the file: may pass within the busy time-out
        NotAStore,    ///< the file is no SQLite store, or a damaged one
        NewerSchema,  ///< the file was written by a newer library
        NotMade,      ///< no store is made at the path at this schema (an opening of a made store only)
    };

    explicit StoreError(const std::string& message, Kind kind = Kind::Failure)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace vantorell::platform
