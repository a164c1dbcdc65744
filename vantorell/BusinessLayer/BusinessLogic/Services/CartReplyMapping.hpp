#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "vantorell/BusinessLayer/BusinessObjects/CartBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// Reads the developer API's cart replies: the envelope ("messageCode", "Message"), the cart
/// object "Carts" into a `CartBO`, its lines into `CartItemBO`s. The cart operations read the
/// same format with a few differences, which a `Reading` names; nothing here touches the device
/// cart or the settings.
class CartReplyMapping {
public:
    /// Where a cart line's "description" goes.
    enum class Description { productTitle, descriptionn };
    /// Where the lines that the server refused are listed.
    enum class FailedLines {
        TopLevelFailedItems,  ///< "FailedItems" beside "Carts"
        CartsFailedProducts,  ///< "FailedProducts" inside "Carts"
    };

    /// What differs between the cart operations' readings of one reply format.
    struct Reading {
        /// The field of a "CartItems" line that receives "description" (a failed line always
        /// puts it in productTitle).
        Description lineDescription = Description::productTitle;
        /// Whether a "CartItems" line gets the device key of its bundle children.
        bool bundleKeyOnLines = true;
        FailedLines failedLines = FailedLines::TopLevelFailedItems;
        /// Whether a failed line's "ProductId" and "VariantProductId" may also be JSON text.
        bool failedIdsMayBeText = false;
    };

    /// The reading of the cart upload's reply.
    static const Reading cartUpload;
    /// The reading of the replies to a line's quantity change and to its removal.
    static const Reading lineChange;
    /// The reading shared by the cart read, the named line operation, the address change and the
    /// removal of selected lines.
    static const Reading sharedCart;

    /// The server's cart, or the failure text for the host.
    using Outcome = std::variant<Ref<CartBO>, std::string>;

    /// The failure text of a reply whose "messageCode" is not the text of 1004: SERVER_ERROR when
    /// "messageCode" or "Message" is not text, else the reply's "Message" (SERVER_ERROR when it is
    /// empty). nullopt for a reply with code 1004 and a text "Message".
    static std::optional<std::string> envelopeFailure(const Json& reply);

    /// The whole reply: the envelope, then "Carts" (an empty CartBO when it is missing or not an
    /// object), its lines and the failed lines as the reading says.
    static Outcome mapCartReply(const Json& reply, const Reading& reading);

    /// How many lines the server cart holds after a removal: a "CartItems" line with bundle
    /// children counts its children, any other line 1, and "CartItems" that is no list of
    /// objects counts 0. nullopt when the reply has no "Carts" object.
    static std::optional<std::size_t> serverLineCount(const Json& reply);

    /// One cart line ("CartItems") or, with `failed`, one refused line.
    static Ref<CartItemBO> mapLine(const Json& line, const Reading& reading, bool failed);

    /// The device key of a bundle line: the product id, then the children's numeric
    /// "VariantProductId"s in ascending text order, all joined by "_" ("1234_105_77"); children
    /// without a numeric variant add nothing.
    static std::string bundleLineKey(const std::string& productId, const Json& children);

    /// A reply amount as two-decimal money text; nullopt unless it is a finite JSON number (or
    /// a Boolean, read as 1 or 0).
    static std::optional<std::string> amountText(const Json& value);
};

}  // namespace vantorell
