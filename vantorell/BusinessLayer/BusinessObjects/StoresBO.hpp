#pragma once

#include <string>

namespace vantorell {

/// One store of the loyalty CRM's store list.
class StoresBO {
public:
    /// First address line; "address1".
    std::string address1;
    /// Second address line; "address2".
    std::string address2;
    /// Third address line; "address3".
    std::string address3;
    /// Fourth address line; "address4".
    std::string address4;
    /// Area code; "area_code".
    std::string area_code;
    /// Area name; "area_name".
    std::string area_name;
    /// City code; "city_code".
    std::string city_code;
    /// City name; "city_name".
    std::string city_name;
    /// Country code; "country_code".
    std::string country_code;
    /// Country name; "country_name".
    std::string country_name;
    /// The store's e-mail address; "email".
    std::string email;
    /// The store is open 24 hours a day; "is24hrs".
    bool is24hrs = false;
    /// Latitude, as text; "lattitide".
    std::string lattitude;
    /// Longitude, as text; "longitude".
    std::string longitude;
    /// Mobile telephone number; "mobile".
    std::string mobile;
    /// Telephone number; "phone".
    std::string phone;
    /// State code; "state_code".
    std::string state_code;
    /// State name; "state".
    std::string state_name;
    /// Name of the store; "store_name".
    std::string store_name;
    /// Distance to the store; set only by the host application.
    double distance = 0.0;
    /// Selection mark for the host application.
    bool isSelected = false;
};

}  // namespace vantorell
