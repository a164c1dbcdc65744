#pragma once

#include <string>
#include <vector>

namespace vantorell::examples {

/// The small shop that the stand-in merchant sells from: a few products in two categories and
/// the one customer who shops there.
struct SampleCatalogue {
    struct Product {
        std::string id;
        std::string sku;
        std::string title;
        std::string brand;
        double price = 0;
        double mrp = 0;
        int inventory = 0;
        std::string categoryId;
        std::string categoryName;
    };

    struct Customer {
        std::string firstName;
        std::string lastName;
        std::string email;
        std::string password;  ///< chosen afresh by the stand-in on every run
        std::string extensionCode;
        std::string mobile;
        std::string gender;
        long lifetimePoints = 0;
        long points = 0;
        long expired = 0;
        long redeemed = 0;
        long adjusted = 0;
    };

    std::string storeId = "204";
    std::vector<Product> products = {
        {"12", "RICE-5", "Jasmine rice 5 kg", "Golden Field", 14.90, 16.50, 40, "3", "Pantry"},
        {"312", "OIL-1", "Olive oil 1 l", "Casa Verde", 11.50, 11.50, 25, "3", "Pantry"},
        {"77", "SALT-1", "Sea salt 500 g", "Tidewater", 2.35, 2.35, 90, "3", "Pantry"},
        {"501", "APL-6", "Apples, bag of 6", "Orchard Lane", 4.20, 4.80, 30, "7", "Fresh produce"},
    };
    Customer customer = {"Asha", "Tan", "asha.tan@example.com", "", "+65", "91234567", "F", 5120, 1840, 200, 3000, 80};
};

}  // namespace vantorell::examples
