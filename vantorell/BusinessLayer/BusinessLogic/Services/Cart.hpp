#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/DaySlotBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/PaymentOptionsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShipingAddressBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShippingOptionBO.hpp"
#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The merchant's server cart, kept in step with the device cart: upload, line changes, address,
/// shipping mode, delivery slot, vouchers, and the OTP request.
///
/// Every operation returns at once and later calls exactly one of its two callbacks, once, on a
/// library thread (never inside the call). The failure callback receives the server's "Message",
/// or SERVER_ERROR when there is no usable reply. The host may destroy the `Cart` right after a
/// call.
///
/// The operations that hand over the server's cart read a line's "description" into one of two
/// fields of its `CartItemBO`: `productTitle` for the upload and the line operations
/// (updateItemFromCartWith, removeItemFromCartWith), `descriptionn` for getCartItems,
/// doCartOperation, updateCartAddressWithObject and removeSelectedCartItems. A line the server
/// refused (`arrFailedProducts`) always has it in `productTitle`.
class Cart : public BaseBL {
public:
    // ---- operations ------------------------------------------------------------------------

    /// Asks the server to send a one-time password to the mobile number. successMessage receives
    /// the OTP token (or code), which is also stored for the requests that send it, or, on code
    /// 1027, the server's message. A token that the settings would refuse (more than
    /// VantorellUserDefaults::kMaxSettingBytesFromReply of property-list text, or a text that
    /// would not read back) is not stored: the stored one stays, a Warning "The OTP token was not
    /// kept: it cannot be stored, <why>" is logged, and failureMessage receives SERVER_ERROR. The
    /// same for a token that holds a control character (CR, LF, NUL, ...), which no request could
    /// send in its header, with the Warning "The OTP token was not kept: it holds a control
    /// character".
    /// `countryCode` is not sent.
    void sendRequestForOTP(const std::string& mobileNum, const std::string& countryCode,
                           Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Chooses the delivery slot of the server cart: `slotID` and `SlotDate` are a slot's
    /// `DeliverySlotID` and `DeliveryDate` (not its `DeliverySlotDate`), the date a day written
    /// "dd/MM/yyyy". Any other date, an empty one included, fails with SERVER_ERROR without
    /// sending and logs a Warning that quotes it. Both callbacks otherwise receive the server's
    /// "Message" as it is.
    void setDeliverySlot(const std::string& slotID, const std::string& SlotDate, Callback<std::string> successMessage,
                         Callback<std::string> failureMessage);

    /// The delivery days offered for the server cart, each with its time slots, in reply order.
    void getAvaliableShipingSlots(Callback<std::vector<Ref<DaySlotBO>>> successMessage,
                                  Callback<std::string> failureMessage);

    /// Takes the voucher off the server cart. successMessage receives the cart's product cost,
    /// shipping cost, voucher discount and order total, in that order, each as "S$" and money
    /// text; a total that the reply does not hold as a number is left out.
    void removeVocherService(const std::string& voucherText, Callback<std::vector<std::string>> successMessage,
                             Callback<std::string> failureMessage);

    /// Sends the whole device cart (product lines, then bundles with their items) to the server
    /// cart; the lines come from the device cart, `arrProduct` is not read. A plain product line
    /// is one whose parentId is its productid: a line with an empty parentId is left out (and a
    /// Warning with their count is logged). With `isPickUp` the stored pickup contact and
    /// `stateName` go along; unless `isIndiaServer`, `currencyCode`. successMessage receives the
    /// server's cart (each line's "description" in `productTitle`) once the device cart holds the
    /// server's prices, quantities and keys and has lost the lines the server refused.
    void addCartProductsToServer(const std::vector<Ref<CartItemBO>>& arrProduct, bool isIndiaServer, bool isPickUp,
                                 const std::string& currencyCode, const std::string& stateName,
                                 Callback<Ref<CartBO>> successMessage, Callback<std::string> failureMessage);

    /// Changes the shipping mode; successMessage receives the payment options it allows. Their
    /// `Paymentoption`, `PaymentType` and `GatewayId` are what Order::placeorder takes.
    void setShippingOptionsWithModeId(const std::string& strModeId,
                                      Callback<std::vector<Ref<PaymentOptionsBO>>> successMessage,
                                      Callback<std::string> failureMessage);

    /// Sets the quantity of the line on the server (its `cartCount`); successMessage receives the
    /// server's cart, each line's "description" in `productTitle`.
    void updateItemFromCartWith(Ref<CartItemBO> product, Callback<Ref<CartBO>> successMessage,
                                Callback<std::string> failureMessage);

    /// Removes the line from the server cart and the device cart. successMessage receives the
    /// server's cart record (totals, refused lines) whose `arrCartItem` holds the lines left in the
    /// device cart, not the server's lines. The library keeps `product` and reads it again, on a
    /// library thread, when the reply arrives (to find its lines in the device cart): the host
    /// must not change the record until a callback has come.
    void removeItemFromCartWith(Ref<CartItemBO> product, Callback<Ref<CartBO>> successMessage,
                                Callback<std::string> failureMessage);

    /// Applies the voucher; successMessage receives the totals as removeVocherService does.
    void callApplyVocharService(const std::string& voucherText, Callback<std::vector<std::string>> successMessage,
                                Callback<std::string> failureMessage);

    /// Sets the billing and shipping address of the server cart; successMessage receives the
    /// server's cart, each line's "description" in `descriptionn`.
    void updateCartAddressWithObject(Ref<ShipingAddressBO> bo, Callback<Ref<CartBO>> successMessage,
                                     Callback<std::string> failureMessage);

    /// Empties the server cart, not the device cart; successMessage receives "success".
    void removeAllCartItemsFromOnlyServer(Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Performs the named server operation on one device-cart line; successMessage receives the
    /// server's cart, each line's "description" in `descriptionn`.
    void doCartOperation(const std::string& operation, const CartTable& product, Callback<Ref<CartBO>> successMessage,
                         Callback<std::string> failureMessage);

    /// Reads the server cart; successMessage receives it, each line's "description" in
    /// `descriptionn`.
    void getCartItems(Callback<Ref<CartBO>> successMessage, Callback<std::string> failureMessage);

    /// Removes the given lines from the server cart; successMessage receives the server's cart,
    /// each line's "description" in `descriptionn`. A line without a server key is given the nil
    /// key once the request goes out.
    void removeSelectedCartItems(const std::vector<Ref<CartItemBO>>& arrProduct, const std::string& currencyCode,
                                 bool isIndiaServer, Callback<Ref<CartBO>> successMessage,
                                 Callback<std::string> failureMessage);

    /// The first shipping option that the server cart offers.
    void getShippingMode(Callback<Ref<ShippingOptionBO>> successMessage, Callback<std::string> failureMessage);

    // ---- request building and reply mapping (pure: they read and write nothing) -------------

    /// A bundle line with its items, as the upload sends it.
    struct UploadBundle {
        Ref<CartItemBO> bundle;
        std::vector<Ref<CartItemBO>> items;
    };
    /// The stored pickup contact and the state named by the host.
    struct PickupContact {
        std::string cityId, countryCode, stateName, firstName, email, lastName, mobile;
    };
    /// What the cart upload sends.
    struct CartUpload {
        std::vector<Ref<CartItemBO>> productLines;
        std::vector<UploadBundle> bundleLines;
        std::string storeId;
        std::optional<PickupContact> pickup;
        std::optional<std::string> currencyCode;
    };
    /// The cart document of the upload (before its "&" become "%26"); nullopt when a value is not
    /// UTF-8.
    static std::optional<std::string> cartUploadDocument(const CartUpload& upload);

    /// The OTP request's "InputData" for the merchant and mobile number, ready for the form (the
    /// number as the user name written as a credential, as the mobile number as data); nullopt
    /// when a value is not UTF-8.
    static std::optional<std::string> otpRequestDocument(std::string_view merchantId, std::string_view mobileNum);

    /// What an OTP reply gives the host: a token (or code) to keep, or the server's message.
    struct OtpGranted {
        std::string value;
        bool isToken = false;
    };
    using OtpOutcome = std::variant<OtpGranted, std::string>;
    static OtpOutcome mapOTPReply(const Json& reply);

    /// "dd/MM/yyyy" (one or two digits for day and month) as "MM-dd-yyyy"; nullopt for text that
    /// is not a real date in that form.
    static std::optional<std::string> deliveryDateText(std::string_view slotDate);

    /// The server's answer to a slot choice: its "Message", accepted or not.
    struct SlotChoice {
        bool accepted = false;
        std::string message;
    };
    static SlotChoice mapSetDeliverySlotReply(const Json& reply);

    using DaySlotsOutcome = std::variant<std::vector<Ref<DaySlotBO>>, std::string>;
    static DaySlotsOutcome mapDeliverySlotsReply(const Json& reply);

    /// The removal of selected lines: one line of status "D" per given line, each with the store
    /// id and its server key (the nil key for a line without one); nullopt when a value is not
    /// UTF-8.
    static std::optional<std::string> removeSelectedDocument(const std::vector<Ref<CartItemBO>>& lines,
                                                             const std::string& storeId,
                                                             const std::optional<std::string>& currencyCode);

    /// The billing and shipping address of the cart, both from the one address; nullopt when a
    /// value is not UTF-8.
    static std::optional<std::string> cartAddressDocument(const ShipingAddressBO& bo, const std::string& billEmail);

    /// The payment options that a shipping mode change allows (only the "OCBC" gateway's), or
    /// the failure text.
    using PaymentOptionsOutcome = std::variant<std::vector<Ref<PaymentOptionsBO>>, std::string>;
    static PaymentOptionsOutcome mapShippingModeChangeReply(const Json& reply);

    /// The first shipping option of the reply, or the failure text.
    using ShippingOptionOutcome = std::variant<Ref<ShippingOptionBO>, std::string>;
    static ShippingOptionOutcome mapShippingModeReply(const Json& reply);

    /// The totals of a voucher reply (removal and application), or the failure text.
    using VoucherTotalsOutcome = std::variant<std::vector<std::string>, std::string>;
    static VoucherTotalsOutcome mapVoucherReply(const Json& reply);
};

}  // namespace vantorell
