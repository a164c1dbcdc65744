/*
 * Fetches the merchant's promotional banners from the front API and maps the reply into BannersBO
 * records. getAllBanners sends a GET to "Banners/" under the front API address, which the tests
 * show ends with the merchant id, and tags it getAllBanners. Its completion tells the delegate,
 * then failureMessage, of a missing reply; it passes any reply through mapBannersReply, whose
 * string outcome reaches failureMessage and whose list reaches successMessage. The mapper is
 * static and reads only the reply, so it can be tested without a request.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Banner.hpp"

#include <memory>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

// Builds one record from one banner object. Text fields take only JSON strings, so numbers,
// booleans and null leave the field empty. StoreID goes through wholeAt: the tests show 12.9 gives
// 12, true gives 1, and the text "12" gives 0. "ID" fills itemid and "Name" fills itemtype;
// RefCode is never read.
Ref<BannersBO> banner(const Json& element) {
    auto record = std::make_shared<BannersBO>();
    Reading::assign(record->StoreID, platform::wholeAt(element, "StoreID"));
    Reading::assign(record->BrandID, textAt(element, "BrandID"));
    Reading::assign(record->CityID, textAt(element, "CityID"));
    Reading::assign(record->itemid, textAt(element, "ID"));
    Reading::assign(record->itemtype, textAt(element, "Name"));
    Reading::assign(record->BrandTagID, textAt(element, "BrandTagID"));
    Reading::assign(record->CategoryID, textAt(element, "CategoryID"));
    Reading::assign(record->ContentType, textAt(element, "ContentType"));
    Reading::assign(record->ContentUrl, textAt(element, "ContentUrl"));
    Reading::assign(record->Description, textAt(element, "Description"));
    Reading::assign(record->Height, textAt(element, "Height"));
    Reading::assign(record->HostingProvider, textAt(element, "HostingProvider"));
    Reading::assign(record->IsTargetNewPage, textAt(element, "IsTargetNewPage"));
    Reading::assign(record->ReferenceType, textAt(element, "ReferenceType"));
    Reading::assign(record->TargetID, textAt(element, "TargetID"));
    Reading::assign(record->TargetType, textAt(element, "TargetType"));
    Reading::assign(record->Thumbnail, textAt(element, "Thumbnail"));
    Reading::assign(record->Width, textAt(element, "Width"));
    Reading::assign(record->EndDate, textAt(element, "EndDate"));
    return record;
}

}  // namespace

void Banner::getAllBanners(Callback<std::vector<Ref<BannersBO>>> successMessage, Callback<std::string> failureMessage) {
    // One tag serves both the request and the delegate's failure report, so the two cannot
    // disagree.
    const auto tag = rawValue(ParsingConstant::getAllBanners);
    Reading::sendGet(tag, Reading::frontApiUrl("Banners/"),
                     Reading::completionTellingDelegateOfNoReply<std::vector<Ref<BannersBO>>>(
                         tag, callBack, mapBannersReply, std::move(successMessage), std::move(failureMessage)));
}

std::variant<std::vector<Ref<BannersBO>>, std::string> Banner::mapBannersReply(const Json& reply) {
    const auto code = textAt(reply, "MessageCode");
    // The code must be a JSON string equal to 200 as a number: the tests show "0200" and "+200"
    // pass, while " 200" and a bare JSON 200 fail.
    if (!code || !Reading::codeIs(*code, 200)) return BANNERS_ERROR;
    const auto message = textAt(reply, "Message");
    // Lowercasing first lets "Fetched SUCCESSFULLY" pass; the tests fix which texts count, e.g.
    // "Unsuccessful" and an empty message do not.
    if (!message || !messageSaysSuccess(platform::asciiLowercase(*message))) return BANNERS_ERROR;

    // A missing, null or empty "Banners" gives an empty list, not an error. So does a list holding
    // any element that is not an object, as the tests show.
    return Reading::recordsAt(reply, "Banners", banner);
}

}  // namespace vantorell
