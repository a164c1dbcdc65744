#pragma once

#include <functional>
#include <memory>

namespace vantorell {

/// Records and services are shared objects: a record handed to a callback belongs to the host.
template <class T>
using Ref = std::shared_ptr<T>;

/// Every service operation takes a success and a failure callback of this kind.
template <class T>
using Callback = std::function<void(T)>;

}  // namespace vantorell
