#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/StoreValue.hpp"

namespace vantorell::platform {

enum class ComparisonOperator { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual, Contains, BeginsWith, EndsWith };

/// One side of a comparison: an attribute of the entity, or a value that is bound as an SQL
/// parameter (never written into the SQL text).
class Operand {
public:
    static Operand attribute(std::string name);
    static Operand value(StoreValue value);

    bool isAttribute() const { return isAttribute_; }
    const std::string& attributeName() const { return attribute_; }
    const StoreValue& constant() const { return value_; }

private:
    bool isAttribute_ = false;
    std::string attribute_;
    StoreValue value_;
};

/// The SQL of a condition: text with numbered parameters (?1, ?2, ...) and their values.
struct SqlCondition {
    std::string text;
    std::vector<StoreValue> parameters;
};

/// A condition on the rows of one entity, built in code or parsed from predicate text, and
/// turned into SQL whose every value is a bound parameter.
///
/// Comparison rules: "==" and "!=" on texts compare bytes exactly, and an absent value equals
/// only another absent value; CONTAINS, BEGINSWITH and ENDSWITH test plain substrings (no
/// wildcards) and never match the empty text; the case-insensitive form folds ASCII letters.
class Predicate {
public:
    /// Matches every row.
    Predicate();

    static Predicate compare(Operand left, ComparisonOperator op, Operand right, bool caseInsensitive = false);
    /// attribute == value, the most common lookup.
    static Predicate equal(std::string attribute, StoreValue value);

    Predicate operator&&(const Predicate& other) const;
    Predicate operator||(const Predicate& other) const;
    Predicate operator!() const;

    bool matchesAll() const { return node_ == nullptr; }

    /// The WHERE condition for the entity's table. Throws StoreError when an attribute is not
    /// one of the entity's.
    SqlCondition toSql(const EntityDescription& entity) const;

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> node_;
};

}  // namespace vantorell::platform
