// Operations that a host's argument keeps from sending: each fails once with SERVER_ERROR, sends
// nothing, and logs one Warning that names the operation and what is wrong, never a secret.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;
using Failure = Callback<std::string>;

// Callback that drops its value, used on the success side of each call, since these cases expect
// failure only.
template <class Value>
Callback<Value> ignored() {
    return [](Value) {};
}

/// Text that is not UTF-8, with a secret's look, so that a line quoting it would show.
const std::string kBadText = "secret-\xFF";

// Address whose only set field is firstname, holding non-UTF-8 text. It serves the cases that
// check an address's text.
ShipingAddressBO addressWithBadText() {
    ShipingAddressBO address;
    address.firstname = kBadText;
    return address;
}

// One row of the parameterized suite.
struct ArgumentCase {
    // Becomes the test name's suffix through the name generator at the end of the suite.
    const char* name;
    // Starts the operation and hands it the probe's failure callback.
    std::function<void(Failure)> call;
    // The exact Warning text the log must hold, compared whole.
    std::string warning;
};

class HostArgumentFailureTest : public ::testing::TestWithParam<ArgumentCase> {
protected:
    // Any request that was sent would land in the recording transport, so an empty request list
    // shows nothing went out.
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        // The stored user id is plain text, so the failure comes from the argument under test even
        // for operations that also read it.
        VantorellUserDefaults::setUserId("U1");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // Both API bases and the merchant id are set, so each operation could build its address. The
    // refusal must therefore come from the argument check.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"FRONT_API", "http://127.0.0.1:8080/FrontAPI/"},
        {"MERCHANT_ID", "M1"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_P(HostArgumentFailureTest, FailsOnceWithoutSendingAndSaysWhy) {
    const auto& c = GetParam();
    // Capturing from Debug up means an extra line of Debug level or higher would break the exact
    // comparison below.
    testing::LogCapture log(platform::LogLevel::Debug);
    testing::CallbackProbe<std::string> failure;
    c.call(failure.callback());
    // The failure arrives asynchronously, so the test waits for it.
    ASSERT_TRUE(failure.waitForCall());
    // Letting the transport settle means a late send would still show in requests().
    transport_->waitIdle();

    // The count is checked after waiting, so a second failure call would be caught.
    EXPECT_EQ(failure.calls(), 1);
    EXPECT_EQ(failure.last(), BaseBL::SERVER_ERROR);
    // Even a refusal that sends nothing reports on another thread, not inside the call.
    EXPECT_NE(failure.thread(), std::this_thread::get_id());
    EXPECT_TRUE(transport_->requests().empty());
    // Exactly one Warning with the full expected text. A quoted secret or an extra line would not
    // match.
    EXPECT_EQ(log.entries(), (std::vector<testing::LogCapture::Entry>{{platform::LogLevel::Warning, c.warning}}));
}

// Shared prefix of every setDeliverySlot warning.
const std::string kSlotDate = "setDeliverySlot fails without sending: the date ";

// Each row names an operation, the bad argument that stops it, and the single Warning it must log.
INSTANTIATE_TEST_SUITE_P(Operations, HostArgumentFailureTest, ::testing::Values(
    // A slot's DeliverySlotDate holds its time, not the date the choice takes.
    ArgumentCase{"SlotTimeForADate", [](Failure f) { Cart().setDeliverySlot("7", "09:00 - 12:00", ignored<std::string>(), f); },
                 kSlotDate + "\"09:00 - 12:00\" is not a day written dd/MM/yyyy (a slot's DeliveryDate)"},
    ArgumentCase{"EmptyDate", [](Failure f) { Cart().setDeliverySlot("7", "", ignored<std::string>(), f); },
                 kSlotDate + "\"\" is not a day written dd/MM/yyyy (a slot's DeliveryDate)"},
    ArgumentCase{"IsoDate", [](Failure f) { Cart().setDeliverySlot("7", "2026-02-27", ignored<std::string>(), f); },
                 kSlotDate + "\"2026-02-27\" is not a day written dd/MM/yyyy (a slot's DeliveryDate)"},
    ArgumentCase{"NoSuchDay", [](Failure f) { Cart().setDeliverySlot("7", "31/02/2026", ignored<std::string>(), f); },
                 kSlotDate + "\"31/02/2026\" is not a day written dd/MM/yyyy (a slot's DeliveryDate)"},
    // Quoted with escapes: a line break or a byte that is not UTF-8 cannot spoil the line.
    ArgumentCase{"DateWithControlAndBadBytes",
                 [](Failure f) { Cart().setDeliverySlot("7", "1/2/2026\n\xFF", ignored<std::string>(), f); },
                 kSlotDate + "\"1/2/2026\\n\xEF\xBF\xBD\" is not a day written dd/MM/yyyy (a slot's DeliveryDate)"},
    ArgumentCase{"OtpMobileNumber", [](Failure f) { Cart().sendRequestForOTP(kBadText, "SG", ignored<std::string>(), f); },
                 "sendRequestForOTP fails without sending: the mobile number or MERCHANT_ID is not UTF-8 text"},
    ArgumentCase{"CartUploadCurrency",
                 [](Failure f) {
                     // An empty device cart, with kBadText in the argument the case name calls the
                     // currency.
                     Cart().addCartProductsToServer({}, false, false, kBadText, "", ignored<Ref<CartBO>>(), f);
                 },
                 "addCartProductsToServer fails without sending: a value of the upload (a device-cart line, the "
                 "store id, the currency code or the pickup contact) is not UTF-8 text"},
    ArgumentCase{"NullProductUpdate",
                 [](Failure f) { Cart().updateItemFromCartWith(nullptr, ignored<Ref<CartBO>>(), f); },
                 "updateItemFromCartWith fails without sending: the product is null"},
    ArgumentCase{"NullProductRemoval",
                 [](Failure f) { Cart().removeItemFromCartWith(nullptr, ignored<Ref<CartBO>>(), f); },
                 "removeItemFromCartWith fails without sending: the product is null"},
    ArgumentCase{"NullLineInASelection",
                 [](Failure f) { Cart().removeSelectedCartItems({nullptr}, "SGD", false, ignored<Ref<CartBO>>(), f); },
                 "removeSelectedCartItems fails without sending: a line of the list is null"},
    ArgumentCase{"SelectionCurrency",
                 [](Failure f) {
                     // The line is non-null, so the null check passes and the bad currency text is
                     // what stops the call.
                     Cart().removeSelectedCartItems({std::make_shared<CartItemBO>()}, kBadText, false,
                                                    ignored<Ref<CartBO>>(), f);
                 },
                 "removeSelectedCartItems fails without sending: a value of the request (a line's ids or key, the "
                 "store id or the currency code) is not UTF-8 text"},
    ArgumentCase{"NullCartAddress",
                 [](Failure f) { Cart().updateCartAddressWithObject(nullptr, ignored<Ref<CartBO>>(), f); },
                 "updateCartAddressWithObject fails without sending: the address is null"},
    ArgumentCase{"CartAddressText",
                 [](Failure f) {
                     // The address is non-null, so the null check passes and its bad firstname
                     // stops the call.
                     Cart().updateCartAddressWithObject(std::make_shared<ShipingAddressBO>(addressWithBadText()),
                                                        ignored<Ref<CartBO>>(), f);
                 },
                 "updateCartAddressWithObject fails without sending: a value of the address or the stored mobile "
                 "number is not UTF-8 text"},
    ArgumentCase{"ProductReview",
                 [](Failure f) { Product().submitReviewWithProductid("P1", 5, kBadText, "ok", ignored<std::string>(), f); },
                 "submitReviewWithProductid fails without sending: the title or the message is not UTF-8 text"},
    ArgumentCase{"ListName", [](Failure f) { ShoppingList().setShoppingList(kBadText, "", ignored<std::string>(), f); },
                 "setShoppingList fails without sending: the list name, the reference code or the stored user id "
                 "is not UTF-8 text"},
    ArgumentCase{"ListIdOfDots",
                 [](Failure f) { ShoppingList().deleteShoppinglistWithId("..", ignored<std::string>(), f); },
                 "deleteShoppinglistWithId fails without sending: the list id is \".\" or \"..\""},
    ArgumentCase{"ListItem",
                 [](Failure f) {
                     // Only the second argument holds bad text; the list id "L1" and the rest are
                     // valid.
                     ShoppingList().addProductToShoppingListsOrDeleteProductInShoppingList(
                         "L1", kBadText, "0", "1", "A", true, ignored<std::string>(), f);
                 },
                 "addProductToShoppingListsOrDeleteProductInShoppingList fails without sending: a value of the item "
                 "or the stored user id is not UTF-8 text"},
    ArgumentCase{"ListItems",
                 [](Failure f) {
                     // A default product is non-null, so the refusal comes from the bad list id
                     // text.
                     ShoppingList().addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
                         {std::make_shared<ProductListBO>()}, kBadText, "A", ignored<std::string>(), f);
                 },
                 "addAllProductToShoppingListsOrDeleteAllProductInShoppingList fails without sending: a product is "
                 "null, or a value of the products, the list id or the stored user id is not UTF-8 text"},
    // The signed upload address is a secret: the line says what is wrong without quoting it.
    ArgumentCase{"UnsignedUploadAddress",
                 [](Failure f) {
                     // The address has query parameters but no "&sig=", so it is refused. The
                     // expected warning does not quote it, which keeps "secret-w" out of the log.
                     Merchant().uploadImageWithData("png", "https://blob.example/c?sv=1&sp=secret-w", "receipt",
                                                    ignored<std::string>(), f);
                 },
                 "uploadImageWithData fails without sending: the upload address holds no signature (\"&sig=\") or "
                 "makes no valid web address with the image name"},
    ArgumentCase{"Registration",
                 [](Failure f) {
                     // kBadText sits in the fifth argument; the other fields are plain text.
                     Customer().registerUserWithEmail("Ann", "Lee", "a@example.test", "98", kBadText, "", "F", "ann",
                                                      ignored<std::string>(), f);
                 },
                 "registerUserWithEmail fails without sending: a value of the registration is not UTF-8 text"},
    // The session that the server would open keeps the user name: one the settings cannot
    // store is refused before the server opens it.
    ArgumentCase{"LoginUserName",
                 [](Failure f) { Customer().loginWithEmailId(kBadText, "pw", ignored<Customer::MessageOrReply>(), f); },
                 "loginWithEmailId fails without sending: the user name cannot be stored, its text holds bytes that "
                 "are not UTF-8"},
    ArgumentCase{"LoginUserNameWithANul",
                 [](Failure f) {
                     // The length 4 keeps the trailing NUL, which the pointer-only string
                     // constructor would stop before.
                     Customer().loginWithEmailId(std::string("ann\0", 4), "pw", ignored<Customer::MessageOrReply>(), f);
                 },
                 "loginWithEmailId fails without sending: the user name cannot be stored, its text holds a NUL "
                 "character"},
    ArgumentCase{"CustomerSearch", [](Failure f) { Customer().searchCustomer(kBadText, ignored<std::string>(), f); },
                 "searchCustomer fails without sending: the user name or MERCHANT_ID is not UTF-8 text"},
    ArgumentCase{"Profile",
                 [](Failure f) {
                     // Only FirstName is set, and it holds the bad text.
                     UserProfileBO profile;
                     profile.FirstName = kBadText;
                     Customer().editUserProfileWithObject(profile, ignored<std::string>(), f);
                 },
                 "editUserProfileWithObject fails without sending: a value of the profile is not UTF-8 text"},
    ArgumentCase{"AddressIdOfDots",
                 [](Failure f) { Customer().deleteAddressWithAddressId(".", ignored<std::string>(), f); },
                 "deleteAddressWithAddressId fails without sending: the address id is \".\" or \"..\""},
    ArgumentCase{"SavedAddress",
                 [](Failure f) { Customer().saveAddress(addressWithBadText(), ignored<std::string>(), f); },
                 "saveAddress fails without sending: a value of the address is not UTF-8 text"},
    ArgumentCase{"ContactForm",
                 [](Failure f) { Customer().contactUs("Ann", "a@example.test", "98", kBadText, ignored<std::string>(), f); },
                 "contactUs fails without sending: a value of the form is not UTF-8 text"},
    ArgumentCase{"CustomerReview",
                 [](Failure f) {
                     // The bad text is the third argument; the email and the id are valid.
                     Customer().submitReviewWithComment("a@example.test", 5, kBadText, "A1", ignored<std::string>(), f);
                 },
                 "submitReviewWithComment fails without sending: a value of the review is not UTF-8 text"},
    ArgumentCase{"PrescriptionLead",
                 [](Failure f) {
                     // The address carries the bad text, while the image address and the action id
                     // are valid.
                     Customer().callPrescriptionCreateLead("https://blob.example/p.png", addressWithBadText(), "",
                                                           "A1", ignored<std::string>(), f);
                 },
                 "callPrescriptionCreateLead fails without sending: a value of the lead (the address, the state "
                 "name, the image address, the action id) is not UTF-8 text"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorell
