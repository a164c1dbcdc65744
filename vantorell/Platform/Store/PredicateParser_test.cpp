/*
 * Checks PredicateParser against a real ObjectStore. Each test starts from a fresh store in a
 * temporary directory holding four cart rows, parses texts against the CartTable entity, and
 * compares the names of the rows that the fetch returns. The tests cover valid texts, refused
 * texts, and predicates built in code, including values that would act as SQL or LIKE syntax if
 * they were not bound.
 */
#include "vantorell/Platform/Store/PredicateParser.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantorell/Platform/Store/ObjectStore.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

// Cart rows chosen so that each kind of comparison tells them apart: an absent productId, "_"
// and "%" (LIKE wildcards) in an id, a quote in a key, mixed case, negative and zero quantities.
struct Line {
    std::string name;  // stored in productTitle, to name the row in expectations
    StoreValue productId, parentId, type, localReferenceKey;
    std::int64_t quantity;
};

// r4 has no productId, so "productId != parentId" still matches it, while "productId BEGINSWITH
// 'p'" does not and its negation does.
const std::vector<Line> lines = {
    {"r1", "p1", "p1", "P", "p1_v1", 2},
    {"r2", "p2", "p1", "B", "B_v1", 5},
    {"r3", "X12y", "X12y", "P", "it's", 0},
    {"r4", std::monostate{}, "%_", "p", "", -3},
};

// temporary_ is declared before directory_ because directory_ is initialized from
// temporary_.path(). TearDown closes the store before the members are destroyed.
class PredicateParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<ObjectStore>(directory_ / "Vantorell.sqlite");
        for (const auto& line : lines) {
            StoreRow row(store_->entity("CartTable"));
            row.set("productTitle", line.name);
            row.set("productId", line.productId);
            row.set("parentId", line.parentId);
            row.set("type", line.type);
            row.set("localReferenceKey", line.localReferenceKey);
            row.set("quantity", line.quantity);
            store_->insert(row);
        }
    }
    void TearDown() override {
        store_.reset();
    }

    // Returns names in fetch order. Each expectation lists rows in insertion order and is compared
    // with EXPECT_EQ, so a different order fails. "?" marks a row without a title.
    std::vector<std::string> matching(const Predicate& predicate) {
        std::vector<std::string> names;
        for (const auto& row : store_->fetch({"CartTable", predicate})) {
            names.push_back(row.text("productTitle").value_or("?"));
        }
        return names;
    }

    const EntityDescription& cart() { return store_->entity("CartTable"); }

    testing::TemporaryDirectory temporary_;
    std::filesystem::path directory_ = temporary_.path();
    std::unique_ptr<ObjectStore> store_;
};

struct ValidCase {
    std::string text;
    std::vector<std::string> expected;
    std::vector<StoreValue> arguments = {};
};

// Pairs show each rule. "type ==[c] 'p'" folds case and matches r1, r3 and r4, while "type == 'p'"
// matches r4 only. CONTAINS '_' finds only literal underscores, and CONTAINS '' matches nothing.
TEST_F(PredicateParserTest, ValidTextsSelectTheRightRows) {
    const std::vector<ValidCase> cases = {
        {"", {"r1", "r2", "r3", "r4"}},
        {"productId == parentId", {"r1", "r3"}},
        {"productId != parentId", {"r2", "r4"}},
        {"type = 'B'", {"r2"}},
        {"productId != parentId AND type = 'B'", {"r2"}},
        {"'B' == type", {"r2"}},
        {"type ==[c] 'p'", {"r1", "r3", "r4"}},
        {"type == 'p'", {"r4"}},
        {"parentId CONTAINS[c] 'x12Y'", {"r3"}},
        {"parentId CONTAINS[c] '12'", {"r3"}},
        {"parentId CONTAINS '_'", {"r4"}},
        {"localReferenceKey CONTAINS '_'", {"r1", "r2"}},
        {"parentId CONTAINS ''", {}},
        {"productId BEGINSWITH 'p'", {"r1", "r2"}},
        {"productId ENDSWITH '2y'", {"r3"}},
        {"productId ENDSWITH[c] '2Y'", {"r3"}},
        {"productId endswith 'X12y'", {"r3"}},
        {"quantity > 1 && type == \"P\"", {"r1"}},
        {"quantity >= 2 || quantity < 0", {"r1", "r2", "r4"}},
        {"quantity =< 0", {"r3", "r4"}},
        {"quantity => 5", {"r2"}},
        {"quantity <> 0", {"r1", "r2", "r4"}},
        {"quantity == -3", {"r4"}},
        {"quantity < 2.5", {"r1", "r3", "r4"}},
        {"NOT (type == 'B')", {"r1", "r3", "r4"}},
        {"!(productId BEGINSWITH 'p')", {"r3", "r4"}},
        {"not type == 'B' and quantity > 0", {"r1"}},
        {"(type == 'P' OR type == 'B') AND quantity > 0", {"r1", "r2"}},
        {"type == 'P' OR type == 'B' AND quantity > 0", {"r1", "r2", "r3"}},
        {"localReferenceKey == 'it\\'s'", {"r3"}},
        {"localReferenceKey == \"it's\"", {"r3"}},
        {"localReferenceKey == ''", {"r4"}},
        {"localReferenceKey == %@", {"r1"}, {std::string("p1_v1")}},
        {"parentId == %@ AND type == %@", {"r2"}, {std::string("p1"), std::string("B")}},
        // Quotes inside a literal are text, never syntax.
        {"productId == 'x\\' OR \\'a\\'==\\'a'", {}},
        {"productId == \"x' OR 'a'=='a\"", {}},
        {"productId == \"'); DROP TABLE CartTable; --\"", {}},
        // The longest chain the parser takes still runs in SQLite.
        {[] {
             // One comparison plus 63 more makes 64, the most that comparison() accepts.
             std::string chain = "quantity == 5";
             for (int term = 1; term < 64; ++term) {
                 chain += " OR productId CONTAINS[c] 'none'";
             }
             return chain;
         }(),
         {"r2"}},
    };
    // ASSERT stops the test at the first text that fails to parse, with the parser's error in the
    // message.
    for (const auto& testCase : cases) {
        const auto result = PredicateParser::parse(testCase.text, cart(), testCase.arguments);
        ASSERT_TRUE(result.predicate) << testCase.text << ": " << result.error;
        EXPECT_EQ(matching(*result.predicate), testCase.expected) << testCase.text;
    }
    // The table still holds four rows, so none of the texts that look like SQL changed it.
    EXPECT_EQ(store_->count({"CartTable", {}}), 4u);
}

// Each text must yield no predicate and a non-empty reason. "type = %@" lacks an argument,
// 99999999999999999999 overflows int64, and 1000 parentheses exceed the depth limit.
TEST_F(PredicateParserTest, InvalidTextsAreRefusedWithAReason) {
    const std::vector<std::string> cases = {
        "   ",
        "productId ==",
        "== 'a'",
        "productId == 'a",
        "productId == 'a\\q'",
        "productID == 'a'",
        "x' OR 'a'=='a",
        "productId LIKE 'a*'",
        "productId IN {'a'}",
        "(type == 'B'",
        "type == 'B')",
        "type == 'B' AND",
        "type == 'B' 'C'",
        "type = %@",
        "type == %d",
        "type == %K",
        "type CONTAINS[cd] 'b'",
        "type CONTAINS[c 'b'",
        "quantity > 1.2.3",
        "quantity > 12abc",
        "quantity > 99999999999999999999",
        "type == 'B'; DROP TABLE CartTable",
        "type == 'B' -- comment",
        "type # 'B'",
        std::string(1000, '(') + "type == 'B'" + std::string(1000, ')'),
        std::string(1000, '!') + "type == 'B'",
        [] {
            // 100001 comparisons. The parser refuses the 65th without reading the rest.
            std::string chain = "quantity == 1";
            for (int term = 0; term < 100000; ++term) {
                chain += " OR quantity == 1";
            }
            return chain;
        }(),
    };
    for (const auto& text : cases) {
        const auto result = PredicateParser::parse(text, cart());
        EXPECT_FALSE(result.predicate) << text;
        EXPECT_FALSE(result.error.empty()) << text;
    }
}

// Code-built values are bound too: the quote text is compared literally and finds nothing.
// !Predicate() matches no row, and an unknown attribute is refused with StoreError only when fetch
// turns the predicate into SQL.
TEST_F(PredicateParserTest, CodeBuiltConditionsBindTheirValues) {
    const std::string injection = "x' OR 'a'=='a";
    EXPECT_TRUE(matching(Predicate::equal("productId", injection)).empty());
    EXPECT_TRUE(matching(Predicate::compare(Operand::attribute("parentId"), ComparisonOperator::Contains,
                                            Operand::value(injection), true))
                    .empty());
    EXPECT_EQ(matching(Predicate::equal("localReferenceKey", std::string("it's"))), std::vector<std::string>{"r3"});
    EXPECT_EQ(matching(!Predicate()), std::vector<std::string>{});
    EXPECT_THROW(store_->fetch({"CartTable", Predicate::equal("no such attribute", std::int64_t{1})}), StoreError);
}

}  // namespace
}  // namespace vantorell::platform
