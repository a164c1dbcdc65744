#include "vantorell/Platform/SystemFailure.hpp"

#include <cerrno>
#include <system_error>

namespace vantorell::platform {

SystemFailure::Kind SystemFailure::kindOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Kind::Absent;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
    case EIO:
    case EBUSY:
    case ENOSPC:
    case EDQUOT:
    case ETIMEDOUT:
    // A file that another client of a network file system renamed over: a new open finds the
    // new one.
    case ESTALE:
        return Kind::Passing;
    default:
        return Kind::Lasting;
    }
}

std::string SystemFailure::reason(int error) { return std::generic_category().message(error); }

}  // namespace vantorell::platform
