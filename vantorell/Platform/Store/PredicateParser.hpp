#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/Predicate.hpp"
#include "vantorell/Platform/Store/StoreValue.hpp"

namespace vantorell::platform {

struct PredicateParseResult {
    std::optional<Predicate> predicate;  ///< set on success
    std::string error;                   ///< why the text was refused, otherwise empty
};

/// Reads the predicate texts that hosts hand to the generic fetch operations, for example
///   productId == parentId AND type = 'B'
///   parentId CONTAINS[c] '12' OR NOT (quantity >= 3)
///   localReferenceKey == %@            (with the key as argument)
/// Comparisons: == = != <> < > <= >= =< =>, CONTAINS, BEGINSWITH, ENDSWITH, each optionally
/// followed by [c] (ignore case). Joined with AND/&&, OR/||, NOT/!, parentheses. Operands:
/// attribute names of the entity, '...' or "..." literals (backslash escapes \\ \' \" \n \t \r),
/// numbers, and %@ placeholders taken from the arguments in order. Keywords ignore case.
/// A text with more than 64 comparisons or nested more than 64 levels deep is refused.
///
/// The text never reaches SQL: it becomes a Predicate whose values are bound parameters, and
/// every attribute name is checked against the entity.
class PredicateParser {
public:
    /// An empty text matches every row.
    static PredicateParseResult parse(std::string_view text, const EntityDescription& entity,
                                      const std::vector<StoreValue>& arguments = {});
};

}  // namespace vantorell::platform
