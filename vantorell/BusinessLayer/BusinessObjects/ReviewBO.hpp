#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

/// One review of a product.
class ReviewBO {
public:
    /// Reviewer's user id; from the reply's "UserId".
    std::string UserId;
    /// Reviewer's user name; from "UserName".
    std::string UserName;
    /// Title of the reviewed product; from "ProductTitle".
    std::string ProductTitle;
    /// Title of the review; from "ReviewTitle".
    std::string ReviewTitle;
    /// Text of the review; from "ReviewDescription".
    std::string ReviewDescription;
    /// Creation date and time of the review, as text; from "CreatedDateTime".
    std::string CreatedDateTime;
    /// Rating given in the review; from "Rating".
    std::int64_t Rating = 0;
    /// Go-live indication of the review, as text; from "IsGoLive".
    std::string IsGoLive;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
