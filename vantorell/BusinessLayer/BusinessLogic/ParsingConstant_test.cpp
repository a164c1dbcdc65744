/*
 * Checks that request-kind numbers map back to kinds only from 1000 to 1096 and survive a round
 * trip, that the numbers the request builder depends on stay fixed, that names differing only in
 * letter case are separate kinds, and that response-field codes are looked up by exact text.
 */
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"

#include "vantorell/BusinessLayer/BusinessLogic/ResponseField.hpp"

#include <gtest/gtest.h>

namespace vantorell {
namespace {

// 999 and 1097 sit just outside each end of the range; the loop then walks all 97 numbers inside
// and checks that each maps back to itself.
TEST(ParsingConstantTest, RawValuesMapBackOnlyInsideTheRange) {
    EXPECT_FALSE(parsingConstantFromRawValue(999).has_value());
    EXPECT_FALSE(parsingConstantFromRawValue(1097).has_value());
    EXPECT_FALSE(parsingConstantFromRawValue(-1000).has_value());
    EXPECT_FALSE(parsingConstantFromRawValue(0).has_value());

    EXPECT_EQ(parsingConstantFromRawValue(1000), ParsingConstant::internetLoss);
    EXPECT_EQ(parsingConstantFromRawValue(1096), ParsingConstant::getCompare);
    for (std::int64_t raw = 1000; raw <= 1096; ++raw) {
        auto kind = parsingConstantFromRawValue(raw);
        ASSERT_TRUE(kind.has_value()) << raw;
        EXPECT_EQ(rawValue(*kind), raw);
    }
}

// The token header of a request is chosen by these numbers, so they must never move.
TEST(ParsingConstantTest, NumbersTheRequestBuilderRelyOn) {
    EXPECT_EQ(rawValue(ParsingConstant::getLogin), 1002);
    EXPECT_EQ(rawValue(ParsingConstant::sendOTP), 1057);
    EXPECT_EQ(rawValue(ParsingConstant::verifySignUpOTP), 1073);
    EXPECT_EQ(rawValue(ParsingConstant::getConfigure), 1050);
}

// Each pair has the same spelling apart from letter case, yet gets its own number.
TEST(ParsingConstantTest, NamesDifferingOnlyInCaseAreDistinctKinds) {
    EXPECT_EQ(rawValue(ParsingConstant::getAllCities), 1004);
    EXPECT_EQ(rawValue(ParsingConstant::GetAllCities), 1083);
    EXPECT_EQ(rawValue(ParsingConstant::OrderHistory), 1036);
    EXPECT_EQ(rawValue(ParsingConstant::orderHistory), 1076);
    EXPECT_EQ(rawValue(ParsingConstant::SetDelevitySlot), 1033);
    EXPECT_EQ(rawValue(ParsingConstant::setDelevitySlot), 1066);
}

// Lookup is by exact text, so a code that differs only in letter case finds no field.
TEST(ResponseFieldTest, CodesAreExactAndCaseSensitive) {
    EXPECT_EQ(responseFieldFromRawValue("ut"), ResponseField::TITLE);
    EXPECT_EQ(responseFieldFromRawValue("ulc"), ResponseField::TIME_LAST_CRAWLED);
    EXPECT_EQ(rawValue(ResponseField::SPAM_SCORE), "fspsc");
    EXPECT_FALSE(responseFieldFromRawValue("UT").has_value());
    EXPECT_FALSE(responseFieldFromRawValue("").has_value());
}

}  // namespace
}  // namespace vantorell
