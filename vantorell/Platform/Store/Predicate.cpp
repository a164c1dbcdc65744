/*
 * Builds predicates as trees of shared nodes, with comparisons joined by And, Or and Not, and
 * turns a tree into an SQL condition for one entity. Attribute names are checked against the
 * entity and quoted; constants become numbered bound parameters. A predicate with no node matches
 * every row, and the combinators fold it away instead of building nodes around it. Each toSql call
 * uses a fresh SqlWriter, which walks the tree depth first and numbers parameters in the order
 * their placeholders first appear in the text.
 */
#include "vantorell/Platform/Store/Predicate.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell::platform {

// Comparison nodes use left, op, right and caseInsensitive; And and Or use first and second; Not
// uses first only.
struct Predicate::Node {
    enum class Kind { Comparison, And, Or, Not };
    Kind kind;
    // Comparison
    Operand left;
    ComparisonOperator op = ComparisonOperator::Equal;
    Operand right;
    bool caseInsensitive = false;
    // And, Or, Not (Not uses only the first)
    std::shared_ptr<const Node> first;
    std::shared_ptr<const Node> second;
};

namespace {

/// Joins the pieces in one allocation (and keeps g++ 12 from a false -Wrestrict on long chains of
/// string additions).
std::string concatenate(std::initializer_list<std::string_view> pieces) {
    // Sums the piece sizes first so the result is allocated once by reserve.
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string joined;
    joined.reserve(size);
    for (const auto piece : pieces) joined += piece;
    return joined;
}

/// The SQL operator of a comparison written between its operands; nullptr for the text
/// comparisons, which are written as functions.
const char* infixOperator(ComparisonOperator op) {
    switch (op) {
    case ComparisonOperator::Equal:
        // IS rather than = gives a truth value even when a side is NULL, so comparing with an
        // absent value matches rows whose attribute is absent instead of yielding NULL.
        return "IS";
    case ComparisonOperator::NotEqual:
        return "IS NOT";
    case ComparisonOperator::Less:
        return "<";
    case ComparisonOperator::Greater:
        return ">";
    case ComparisonOperator::LessOrEqual:
        return "<=";
    case ComparisonOperator::GreaterOrEqual:
        return ">=";
    case ComparisonOperator::Contains:
    case ComparisonOperator::BeginsWith:
    case ComparisonOperator::EndsWith:
        return nullptr;
    }
    return nullptr;
}

class SqlWriter {
public:
    explicit SqlWriter(const EntityDescription& entity) : entity_(entity) {}

    SqlCondition write(const Predicate::Node& node) {
        SqlCondition condition;
        condition.text = expression(node);
        // Moves the parameters out, so each writer serves a single write.
        condition.parameters = std::move(parameters_);
        return condition;
    }

private:
    std::string expression(const Predicate::Node& node) {
        using Kind = Predicate::Node::Kind;
        switch (node.kind) {
        case Kind::And:
            // The braced list evaluates its elements left to right, so placeholders in the first
            // operand get lower numbers. For example, a == 1 AND b < 2 gives (("a" IS ?1) AND ("b"
            // < ?2)).
            return concatenate({"(", expression(*node.first), " AND ", expression(*node.second), ")"});
        case Kind::Or:
            return concatenate({"(", expression(*node.first), " OR ", expression(*node.second), ")"});
        case Kind::Not:
            // A comparison with an absent value is NULL in SQL; NOT of it must still be a plain
            // truth value, so that NOT(a CONTAINS 'x') matches a row whose a is absent.
            return concatenate({"(NOT coalesce(", expression(*node.first), ", 0))"});
        case Kind::Comparison:
            return comparison(node);
        }
        return "0";
    }

    std::string comparison(const Predicate::Node& node) {
        std::string left = operand(node.left);
        std::string right = operand(node.right);
        if (node.caseInsensitive) {
            // Both sides are lowered, so a constant and an attribute are compared in the same
            // case.
            left = "lower(" + left + ")";
            right = "lower(" + right + ")";
        }
        if (const char* infix = infixOperator(node.op)) {
            return "(" + left + " " + infix + " " + right + ")";
        }
        switch (node.op) {
        case ComparisonOperator::Contains:
            // An empty needle would make instr return 1 for any text and match every row; the
            // length test makes it match none. The right placeholder appears twice but stands for
            // one parameter.
            return "(length(" + right + ") > 0 AND instr(" + left + ", " + right + ") > 0)";
        case ComparisonOperator::BeginsWith:
            return "(length(" + right + ") > 0 AND instr(" + left + ", " + right + ") = 1)";
        case ComparisonOperator::EndsWith:
            // A negative start takes the last characters: with left 'shirt' and right 'rt',
            // substr('shirt', -2) is 'rt'.
            return "(length(" + right + ") > 0 AND substr(" + left + ", -length(" + right + ")) = " + right + ")";
        default:
            break;  // written above
        }
        return "0";
    }

    std::string operand(const Operand& operand) {
        if (operand.isAttribute()) {
            // An unknown attribute throws before any SQL text is returned, so no unchecked name
            // reaches the statement.
            if (!entity_.indexOf(operand.attributeName())) {
                throw StoreError("entity " + entity_.name() + " has no attribute " + operand.attributeName());
            }
            return quoteIdentifier(operand.attributeName());
        }
        // Pushing before reading the size makes the first constant ?1.
        parameters_.push_back(operand.constant());
        std::string placeholder = "?";
        placeholder += std::to_string(parameters_.size());
        return placeholder;
    }

    const EntityDescription& entity_;
    std::vector<StoreValue> parameters_;
};

}  // namespace

Operand Operand::attribute(std::string name) {
    Operand operand;
    operand.isAttribute_ = true;
    operand.attribute_ = std::move(name);
    return operand;
}

Operand Operand::value(StoreValue value) {
    Operand operand;
    operand.value_ = std::move(value);
    return operand;
}

Predicate::Predicate() = default;

Predicate::Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Predicate Predicate::compare(Operand left, ComparisonOperator op, Operand right, bool caseInsensitive) {
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Comparison;
    node->left = std::move(left);
    node->op = op;
    node->right = std::move(right);
    node->caseInsensitive = caseInsensitive;
    return Predicate(std::move(node));
}

Predicate Predicate::equal(std::string attribute, StoreValue value) {
    return compare(Operand::attribute(std::move(attribute)), ComparisonOperator::Equal, Operand::value(std::move(value)));
}

namespace {

std::shared_ptr<const Predicate::Node> joined(Predicate::Node::Kind kind, std::shared_ptr<const Predicate::Node> first,
                                              std::shared_ptr<const Predicate::Node> second) {
    auto node = std::make_shared<Predicate::Node>();
    node->kind = kind;
    node->first = std::move(first);
    node->second = std::move(second);
    return node;
}

}  // namespace

Predicate Predicate::operator&&(const Predicate& other) const {
    // A match-all side adds no condition, so the other predicate is returned unchanged.
    if (matchesAll()) {
        return other;
    }
    if (other.matchesAll()) {
        return *this;
    }
    return Predicate(joined(Node::Kind::And, node_, other.node_));
}

Predicate Predicate::operator||(const Predicate& other) const {
    // Either side matching every row makes the whole Or match every row.
    if (matchesAll() || other.matchesAll()) {
        return Predicate();
    }
    return Predicate(joined(Node::Kind::Or, node_, other.node_));
}

Predicate Predicate::operator!() const {
    if (matchesAll()) {
        // No row matches: a comparison that is never true.
        return compare(Operand::value(std::int64_t{0}), ComparisonOperator::Equal, Operand::value(std::int64_t{1}));
    }
    return Predicate(joined(Node::Kind::Not, node_, nullptr));
}

SqlCondition Predicate::toSql(const EntityDescription& entity) const {
    if (matchesAll()) {
        // A constant true condition with no parameters.
        return {"1", {}};
    }
    return SqlWriter(entity).write(*node_);
}

}  // namespace vantorell::platform
