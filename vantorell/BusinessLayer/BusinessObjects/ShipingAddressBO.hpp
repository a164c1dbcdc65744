#pragma once

#include <string>

namespace vantorell {

/// One of the customer's saved addresses, with the contact data that goes with it when the address
/// is used for a cart.
class ShipingAddressBO {
public:
    /// Id of the saved address.
    std::string shippingaddressid;
    /// User id of the customer who owns the address.
    std::string userId;
    /// First name.
    std::string firstname;
    /// Last name.
    std::string lastname;
    /// First address line.
    std::string address1;
    /// Second address line.
    std::string address2;
    /// State, as the service gives it.
    std::string state;
    /// State id.
    std::string stateId;
    /// Postal code.
    std::string pin;
    /// Country code.
    std::string countrycode;
    /// Country id.
    std::string countryId;
    /// City code.
    std::string citycode;
    /// City id.
    std::string cityId;
    /// Phone number.
    std::string phoneno;
    /// Mobile number.
    std::string mobileno;
    /// E-mail address.
    std::string email;
    /// Other city.
    std::string othercity;
    /// Landmark.
    std::string landmark;
    /// Country name; the reply's "CountryName" fills it.
    std::string countryName;
    /// State name; the reply's "StateName" fills it.
    std::string stateName;
    /// City name; the reply's "CityName" fills it.
    std::string cityName;
    /// Selection mark for the host application.
    bool isSelected = false;
    /// Shipping telephone number.
    std::string shipTelephone;
    /// Shipping e-mail address.
    std::string shipEmail;
    /// Code of the shipping telephone number.
    std::string shipTelephoneCode;
    /// Billing telephone number.
    std::string billTelephone;
    /// Code of the billing telephone number.
    std::string billTelephoneCode;
    /// Code of the billing mobile number.
    std::string billMobileCode;
    /// The shipping address differs from the billing address.
    bool isShippingAddressDifferent = false;
    /// Code of the shipping mobile number.
    std::string shipMobileCode;
};

}  // namespace vantorell
