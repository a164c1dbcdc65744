#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ConfigureBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// Downloads the merchant's configuration properties from the front API into the device store
/// (the configuration rows) and copies a few of them into the settings.
class Config : public BaseBL {
public:
    /// The mobile-number rules of one location.
    struct MobileNumberRule {
        std::int64_t length = 0;
        std::string start;
        bool operator==(const MobileNumberRule&) const = default;
    };

    /// What a successful reply asks the library to keep.
    struct Download {
        /// One record per property, in the reply's order; the value is "" unless it is text.
        std::vector<Ref<ConfigureBO>> records;
        /// Properties copied into the settings under their own names, values as received.
        std::vector<std::pair<std::string, platform::PropertyValue>> settings;
        /// One rule per usable "LocationList" entry, in order; the last one is what the
        /// settings keep.
        std::vector<MobileNumberRule> mobileNumberRules;
    };

    /// A successful download, or the failure text for the host.
    using ReplyOutcome = std::variant<Download, std::string>;

    /// Replaces the stored configuration with the merchant's current properties.
    /// successMessage receives one record per property, once the store and the settings hold
    /// them; failureMessage receives the server's "Message", or SERVER_ERROR when there is no
    /// usable reply or the store could not keep the rows (then nothing of the download is kept). Exactly one of them is called, once, on a transport thread.
    void getConfigiurationDetails(Callback<std::vector<Ref<ConfigureBO>>> successMessage,
                                  Callback<std::string> failureMessage);

    /// Maps the parsed reply: "MessageCode" must be the text of the number 200 and "Properties"
    /// an object. Reads nothing and writes nothing.
    static ReplyOutcome mapConfigurationReply(const Json& reply);
};

}  // namespace vantorell
