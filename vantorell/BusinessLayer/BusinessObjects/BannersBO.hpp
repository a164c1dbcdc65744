#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

/// One banner as the banner service lists it.
class BannersBO {
public:
    /// Store id; from the reply's "StoreID".
    std::int64_t StoreID = 0;
    /// Brand id; from "BrandID".
    std::string BrandID;
    /// City id; from "CityID".
    std::string CityID;
    /// Id of the banner; from "ID".
    std::string itemid;
    /// Name of the banner; from "Name".
    std::string itemtype;
    /// Brand tag id; from "BrandTagID".
    std::string BrandTagID;
    /// Category id; from "CategoryID".
    std::string CategoryID;
    /// Type of the banner's content; from "ContentType".
    std::string ContentType;
    /// URL of the banner's content; from "ContentUrl".
    std::string ContentUrl;
    /// Description of the banner; from "Description".
    std::string Description;
    /// Height, as text; from "Height".
    std::string Height;
    /// Hosting provider of the content; from "HostingProvider".
    std::string HostingProvider;
    /// New-page indication for the banner's target, as text; from "IsTargetNewPage".
    std::string IsTargetNewPage;
    /// Reference code; no code of the library fills it.
    std::string RefCode;
    /// Reference type; from "ReferenceType".
    std::string ReferenceType;
    /// Id of the banner's target; from "TargetID".
    std::string TargetID;
    /// Type of the banner's target; from "TargetType".
    std::string TargetType;
    /// Thumbnail of the banner; from "Thumbnail".
    std::string Thumbnail;
    /// Width, as text; from "Width".
    std::string Width;
    /// End date of the banner, as text; from "EndDate".
    std::string EndDate;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
