#pragma once

#include <string>

namespace vantorell::platform {

/// The one rule by which the settings and the property-list reader tell apart what a system
/// call's failure means. A failure is no statement about what a file holds: only bytes read
/// whole that do not parse are bad content.
class SystemFailure {
public:
    enum class Kind {
        /// It passes by itself (out of descriptors or memory, a signal, an I/O error, a full
        /// disk): what the file holds is unknown now, and the call is tried again later.
        Passing,
        /// It stays until someone changes something (no permission, a read-only file system,
        /// a loop of links): told once, and nothing is written over what cannot be read.
        Lasting,
        /// The path names nothing (or runs through something that is no directory).
        Absent,
    };

    static Kind kindOf(int error);
    static bool passes(int error) { return kindOf(error) == Kind::Passing; }
    /// The system's words for the error.
    static std::string reason(int error);
};

}  // namespace vantorell::platform
