#pragma once

#include <cstdint>
#include <optional>

namespace vantorell::platform {

/// A count kept in a lock file, advanced by every holder once it has the lock: a process that
/// waits for the lock can tell from it that the lock changed hands, which flock itself does not
/// say. Twenty decimal digits at the start of the file; a file with anything else there (an
/// empty one, as every lock file was before) counts as 0.
class LockFileGeneration {
public:
    /// The count, or nullopt when the file could not be read.
    static std::optional<std::uint64_t> read(int descriptor);
    /// Adds one to the count. For the lock's holder only, on a descriptor open for writing; a
    /// write that fails changes nothing but what waiters can tell.
    static void advance(int descriptor);
};

}  // namespace vantorell::platform
