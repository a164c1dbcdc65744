#pragma once

#include <string>

#include "vantorell/Platform/Store/Predicate.hpp"

namespace vantorell::platform {

/// Which rows to fetch, count or delete: an entity and a condition (by default every row).
/// Rows always come in insertion order, so "first" and "last" are the oldest and newest rows.
struct FetchRequest {
    std::string entityName;
    Predicate predicate;
};

}  // namespace vantorell::platform
