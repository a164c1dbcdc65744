#pragma once

#include <string>

namespace vantorell {

/// One country or region entry with its codes and currency; filled by the host application.
class CountriesBO {
public:
    /// Identifier of the country or region entry.
    std::string locationId;
    /// Name of the entry.
    std::string locationName;
    /// Country code.
    std::string countryCode;
    /// Country identifier.
    std::string countryId;
    /// Currency of the entry.
    std::string currency;
    /// Selection mark for the host application.
    bool isSelected = false;
};

}  // namespace vantorell
