#include "vantorell/Platform/Log/AnchoredFormSearch.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell::platform {
namespace {

using Place = AnchoredFormSearch::Place;

/// Where any of the forms stands in the line, each place found by trying every start.
std::vector<Place> everyPlace(const std::vector<std::string>& forms, std::string_view line) {
    std::vector<Place> places;
    for (const auto& form : forms) {
        for (std::size_t at = 0; at + form.size() <= line.size(); ++at) {
            if (line.substr(at, form.size()) == form) places.emplace_back(at, at + form.size());
        }
    }
    return SecretValueMask::joined(places);
}

std::vector<Place> placesFound(const AnchoredFormSearch& search, std::string_view line) {
    std::vector<Place> places;
    EXPECT_TRUE(search.addPlacesIn(line, places));
    return SecretValueMask::joined(places);
}

TEST(AnchoredFormSearchTest, FindsEveryPlaceOfFormsThatShareTheirAnchors) {
    // Forms whose first 16 bytes are the same (a secret and its escaped forms most often are),
    // one the beginning of another, and forms of exactly an anchor's length, laid into lines
    // apart, overlapping, at their ends and over noise made of their own letters.
    std::mt19937 random(54);
    const std::string anchor = "tQ9xBENCHaccessT";
    const std::vector<std::string> forms = {
        anchor, anchor + "OKENvalue", anchor + "OKENvalue\\/0123", anchor + "0KEN", "BENCHaccessTOKEN", "xBENCHaccessTOKE",
        std::string(16, 'T'), "TOKENvalueTOKENvalueTOKENvalue",
    };
    const AnchoredFormSearch search(forms);
    for (int line = 0; line < 200; ++line) {
        std::string text;
        while (text.size() < 2000) {
            const auto& form = forms[random() % forms.size()];
            if (random() % 3 == 0) {
                text += form.substr(0, random() % form.size());  // a beginning that stops short
            } else if (random() % 3 == 0 && !text.empty()) {
                text.resize(text.size() - random() % std::min<std::size_t>(text.size(), form.size()));  // overlapping
                text += form;
            } else {
                text += form;
            }
            while (random() % 2) text += "tQxBTOKEN"[random() % 9];
        }
        EXPECT_EQ(placesFound(search, text), everyPlace(forms, text)) << "line " << line;
    }
}

TEST(AnchoredFormSearchTest, FindsFormsAtTheEdgesOfALine) {
    const std::string form = "0123456789abcdefXYZ";
    const AnchoredFormSearch search({form});
    EXPECT_EQ(placesFound(search, form), (std::vector<Place>{{0, form.size()}}));
    EXPECT_EQ(placesFound(search, "--" + form), (std::vector<Place>{{2, 2 + form.size()}}));
    EXPECT_EQ(placesFound(search, form.substr(0, form.size() - 1)), std::vector<Place>());
    EXPECT_EQ(placesFound(search, "short"), std::vector<Place>());
    EXPECT_EQ(placesFound(AnchoredFormSearch(), form), std::vector<Place>());
}

TEST(AnchoredFormSearchTest, GivesUpOnALineMadeToLookLikeItsFormsAndTheMaskStillFindsThem) {
    // The anchor stands at every place, and each comparison fails only at the form's last byte:
    // comparing at each place would cost the line's length times the form's.
    const std::string form = std::string(999, 'a') + "b";
    const std::string line = std::string(70'000, 'a') + "b";
    std::vector<Place> places = {{1, 2}};
    EXPECT_FALSE(AnchoredFormSearch({form}).addPlacesIn(line, places));
    EXPECT_EQ(places, (std::vector<Place>{{1, 2}}));  // nothing added
    EXPECT_EQ(SecretValueMask::ofForms({form}).placesIn(line), (std::vector<Place>{{69'001, 70'001}}));
}

}  // namespace
}  // namespace vantorell::platform
