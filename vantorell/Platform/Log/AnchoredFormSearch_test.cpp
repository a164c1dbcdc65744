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
    // A form as long as an anchor, as a whole line and at every place of short lines.
    const std::string anchor = form.substr(0, AnchoredFormSearch::kAnchorLength);
    const AnchoredFormSearch anchorSearch({anchor});
    EXPECT_EQ(placesFound(anchorSearch, anchor), (std::vector<Place>{{0, anchor.size()}}));
    for (std::size_t before = 0; before < 20; ++before) {
        for (const std::size_t after : {0, 1, 7, 8}) {
            const std::string line = std::string(before, '-') + anchor + std::string(after, '-');
            EXPECT_EQ(placesFound(anchorSearch, line), (std::vector<Place>{{before, before + anchor.size()}})) << line;
        }
    }
}

TEST(AnchoredFormSearchTest, PaysForTheBytesItComparesWhereTheHeadOfALongFormStandsAgainAndAgain) {
    // Each near miss shares 100 bytes with a form of 250,000: comparing the whole form at each of
    // them would cost more than a few passes over the line, and the search would give up.
    std::mt19937 random(7);
    std::string form(250'000, ' ');
    for (char& c : form) c = static_cast<char>('a' + random() % 26);
    std::string line;
    while (line.size() < 200'000) line += form.substr(0, 100) + "!";
    line += form;
    std::vector<Place> places;
    EXPECT_TRUE(AnchoredFormSearch({form}).addPlacesIn(line, places));
    EXPECT_EQ(places, (std::vector<Place>{{line.size() - form.size(), line.size()}}));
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
