#pragma once

#include <string>

namespace vantorell {

/// A store location's full address, contacts, opening times and capability marks, all as text.
/// The library never fills it; it is there for the host application.
class StoreAddressBO {
public:
    /// Location code.
    std::string LocationCode;
    /// Last name.
    std::string lastname;
    /// Name of the location.
    std::string LocationName;
    /// First address line.
    std::string Address1;
    /// Second address line.
    std::string Address2;
    /// City.
    std::string City;
    /// Area.
    std::string Area;
    /// State.
    std::string State;
    /// Country.
    std::string Country;
    /// Postal (PIN) code.
    std::string Pin;
    /// First contact.
    std::string Contact1;
    /// Second contact.
    std::string Contact2;
    /// Description of the location.
    std::string Description;
    /// Latitude, as text.
    std::string Latitude;
    /// Longitude, as text.
    std::string Longitude;
    /// Kind of location.
    std::string LocationType;
    /// Mark: the location is a distribution centre.
    std::string IsDistributionCenter;
    /// E-mail address.
    std::string EmailId;
    /// Mark: the location takes part in stock.
    std::string IsParticipateInStock;
    /// Mark: the default location.
    std::string IsDefaultLocation;
    /// Mark: offline checkout is enabled.
    std::string IsOfflinneCheckoutEnabled;
    /// Mark: the location is a point of sale.
    std::string IsPointOfSale;
    /// Mark: offline deals.
    std::string IsOfflineDeals;
    /// Time at which the store opens.
    std::string StoreOnTime;
    /// Time at which the store closes.
    std::string StoreOffTime;
    /// Mark: the store is online.
    std::string StoreOnline;
    /// Mark: in-store pickup.
    std::string IsInStorePickup;
    /// Selection mark for the host application.
    bool isSelected = false;
};

}  // namespace vantorell
