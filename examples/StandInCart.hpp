#pragma once

#include <optional>
#include <string>
#include <vector>

#include "examples/SampleCatalogue.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell::examples {

/// The stand-in merchant's server cart of its one customer, and the orders placed from it. It
/// answers in the developer API's cart format ("Carts" with its lines and totals).
class StandInCart {
public:
    explicit StandInCart(const SampleCatalogue& catalogue);

    /// Takes the uploaded cart document ("cart"."Item") as the whole cart: lines the server knows
    /// keep their key, new lines get one, lines of unknown products are refused.
    Json upload(const Json& document);
    /// The cart as it stands, with the refused lines of the last upload.
    Json cartReply() const;

    void setAddress(Json address);
    Json shippingModesReply() const;
    /// The payment channels of the chosen mode; an unknown mode gives a refusal.
    Json chooseShippingMode(const std::string& modeId);
    Json deliverySlotsReply() const;
    Json chooseDeliverySlot(const std::string& slotId, const std::string& date);
    Json applyVoucher(const std::string& code);
    /// Turns the cart into an order and empties it.
    Json placeOrder();
    Json orderHistoryReply() const;

private:
    struct Line {
        long productId = 0;
        long variantId = 0;
        long quantity = 0;
        std::string key;
        std::vector<long> childVariants;  ///< a bundle's chosen items
    };

    struct Totals {
        double products = 0;
        double shipping = 0;
        double voucher = 0;
        double order() const { return products + shipping - voucher; }
    };

    Json cartObject() const;
    Json lineObject(const Line& line) const;
    Totals totals() const;
    std::optional<double> unitPrice(long productId) const;
    std::string title(long productId) const;
    std::string newKey();

    const SampleCatalogue& catalogue_;
    std::vector<Line> lines_;
    Json refused_ = Json::array();
    Json address_ = Json::object();
    std::string shippingMode_;
    std::string deliverySlot_;
    std::optional<SampleCatalogue::Voucher> voucher_;
    std::vector<Json> orders_;
    long nextKey_ = 1;
    long nextOrderId_ = 70001;
};

}  // namespace vantorell::examples
