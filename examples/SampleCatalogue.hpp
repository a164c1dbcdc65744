/*
 * Holds the fixed data of one small shop as plain fields with default initialisers, so each new
 * SampleCatalogue starts with the same products, bundle, banners, address, voucher and customer.
 * The nested records carry no behaviour. A BundleItem refers to a Product by its id, and product()
 * resolves that id with a linear search. Every bundle item id shown (502, 503 and 77) appears in
 * products, so each of those lookups finds an entry.
 */
#pragma once

#include <string>
#include <vector>

namespace vantorell::examples {

/// The small shop that the stand-in merchant sells from: a few products in two categories, one
/// bundle, the banners, delivery slots and vouchers, and the one customer who shops there.
struct SampleCatalogue {
    struct Product {
        long id = 0;
        std::string sku;
        std::string title;
        std::string brand;
        double price = 0;
        double mrp = 0;
        int inventory = 0;
        std::string categoryId;
        std::string categoryName;
    };

    /// A bundle item: a product of the catalogue, offered in a bundle under a variant id of its own.
    struct BundleItem {
        long productId = 0;
        long variantId = 0;
        bool isDefault = false;
    };

    struct BundleGroup {
        long id = 0;
        std::string title;
        std::vector<BundleItem> items;
    };

    struct Bundle {
        long id = 0;
        std::string title;
        double price = 0;
        double mrp = 0;
        std::vector<BundleGroup> groups;
    };

    struct Customer {
        std::string userId;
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

    struct Address {
        long id = 0;
        std::string address1;
        std::string address2;
        std::string city;
        std::string pin;
        std::string country;
    };

    struct Voucher {
        std::string code;
        std::string title;
        double amount = 0;
    };

    // Returns the first product whose id matches, or nullptr when none does. The pointer points
    // into products, so adding to or resizing that vector invalidates it.
    const Product* product(long id) const {
        for (const auto& entry : products) {
            if (entry.id == id) return &entry;
        }
        return nullptr;
    }

    std::vector<Product> products = {
        {12, "RICE-5", "Jasmine rice 5 kg", "Golden Field", 14.90, 16.50, 40, "3", "Pantry"},
        {312, "OIL-1", "Olive oil 1 l", "Casa Verde", 11.50, 11.50, 25, "3", "Pantry"},
        {77, "SALT-1", "Sea salt 500 g", "Tidewater", 2.35, 2.35, 90, "3", "Pantry"},
        {45, "RICE-BR", "Brown rice 2 kg", "Golden Field", 6.80, 7.20, 18, "3", "Pantry"},
        {501, "APL-6", "Apples, bag of 6", "Orchard Lane", 4.20, 4.80, 30, "7", "Fresh produce"},
        {502, "BRD-1", "Sourdough loaf", "Harbour Bakery", 5.50, 5.50, 12, "7", "Fresh produce"},
        {503, "JAM-1", "Strawberry jam", "Orchard Lane", 3.90, 3.90, 20, "3", "Pantry"},
    };
    // Two groups. The first offers only item 502, which is the default. The second offers 503 as
    // the default and 77 as an option. Taking the defaults gives a bundle priced 11.90 against a
    // list price of 13.60.
    Bundle bundle = {900, "Breakfast box", 11.90, 13.60,
                     {{1, "Choose a loaf", {{502, 3001, true}}},
                      {2, "Choose a spread", {{503, 3101, true}, {77, 3102, false}}}}};
    std::vector<std::string> banners = {"Fresh produce week: 10% off apples", "Free delivery over S$50"};
    std::vector<Address> addresses = {{1, "12 Harbour Road", "#04-11", "Singapore", "098633", "SG"}};
    std::vector<Voucher> vouchers = {{"WELCOME5", "S$5 off your first order", 5.00}};
    Customer customer = {"58211", "Asha", "Tan", "asha.tan@example.com", "", "+65", "91234567", "F",
                         5120, 1840, 200, 3000, 80};
};

}  // namespace vantorell::examples
