#pragma once

#include <chrono>
#include <string>

#include "vantorell/Platform/Clock.hpp"

namespace vantorell {

/// One store or delivery location.
class LocationBO {
public:
    /// Postal (PIN) code; "Pincode" in the Store replies.
    std::string strPincode;
    /// Area; "Area" in getAllStores and getNearestLocations.
    std::string areaCode;
    /// Area name; "AreaName" in getAllStores and getNearestLocations, "Area" in
    /// getStoresWithPincode.
    std::string areaName;
    /// City; "City" in the Store replies.
    std::string strCity;
    /// City identifier; "CityID" in the Store replies.
    std::string strCityID;
    /// Country; "Country" in the Store replies.
    std::string strCountry;
    /// Country code.
    std::string strCountryCode;
    /// Delivery distance in a straight line.
    std::string strDelDistanceArial;
    /// Delivery distance by road.
    std::string strDelDistanceRoad;
    /// Delivery mode.
    std::string strDeliveryMode;
    /// Categories to display for the location.
    std::string strDisplayCategories;
    /// State; "State" in the Store replies.
    std::string strState;
    /// State code.
    std::string strStateCode;
    /// Kind of location.
    std::string strType;
    /// Identifier of the store or location; "ID" in the Store replies, "LocationId" in the Location
    /// reply.
    std::string strID;
    /// The location is active.
    bool isActive = false;
    /// Location code; "LocationCode" in the Location reply and in getAllStores.
    std::string strCode;
    /// Name of the store or location; "Name" in the Store replies, "LocationName" in the Location
    /// reply.
    std::string strName;
    /// Description.
    std::string strDescription;
    /// Time zone.
    std::string strTimeZone;
    /// External identifier.
    std::string strExternId;
    /// Currency identifier.
    std::string strCurrId;
    /// Language identifier.
    std::string strLangId;
    /// Who last changed the location.
    std::string strLastUpdatedBy;
    /// When the location was last changed; always holds a date. Starts as the moment the record
    /// was created (no service sets it from a reply).
    std::chrono::system_clock::time_point strLastUpdatedOn = platform::Clock::now();
    /// Contact telephone number; "ContactNo" in getAllStores and getNearestLocations.
    std::string strMobile;
    /// Landline telephone number.
    std::string strLandLine;
    /// E-mail address.
    std::string strEmail;
    /// Language code.
    std::string strLangCode;
    /// Postal address; "Address" in the Store replies, "Address1" in the Location reply.
    std::string strAddress;
    /// Language locale.
    std::string strLangLocale;
    /// Latitude; "Latitude" in getAllStores and getNearestLocations.
    float lattitude = 0.0f;
    /// Longitude; "Longitude" in getAllStores and getNearestLocations.
    float longitude = 0.0f;
    /// Selection mark for the host application.
    bool isSelected = false;
};

}  // namespace vantorell
