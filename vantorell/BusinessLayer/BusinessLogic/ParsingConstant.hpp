#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantorell {

/// The kinds of request the services send. Every request carries the raw value of its kind as
/// its tag, and the request builder picks the token header of a developer-API request from that
/// number, so the order of the cases is part of the wire behaviour: never insert or reorder.
/// Several names differ from others only in letter case; each is a case of its own.
enum class ParsingConstant : std::int64_t {
    internetLoss = 1000,
    getStores = 1001,
    getLogin = 1002,
    generateOTP = 1003,
    getAllCities = 1004,
    resetPassword = 1005,
    getBannerProducts = 1006,
    getProductDetail = 1007,
    BannerProducts = 1008,
    registerUser = 1009,
    getStoresData = 1010,
    getAllBanners = 1011,
    getHomeBanners = 1012,
    getCategoryBanners = 1013,
    addToCart = 1014,
    cartOperation = 1015,
    getCart = 1016,
    cartRemoveAll = 1017,
    cartRemoveInServer = 1018,
    getProducts = 1019,
    getTradeOffers = 1020,
    getFreebies = 1021,
    getSchoolisCool = 1022,
    updateAdderss = 1023,
    getBanners = 1024,
    GetCategory = 1025,
    getVariantsID = 1026,
    getPaymentOptions = 1027,
    PlaceOrder = 1028,
    getProfileInfo = 1029,
    editProfileInfo = 1030,
    GetAllShippingMode = 1031,
    SetShipingMode = 1032,
    SetDelevitySlot = 1033,
    GetDeliverySlot = 1034,
    addAddress = 1035,
    OrderHistory = 1036,
    lastOrder = 1037,
    OrderDeatils = 1038,
    cancelOrder = 1039,
    deleteAddress = 1040,
    GetAllAddress = 1041,
    getAutoSearch = 1042,
    getSearch = 1043,
    getallCategory = 1044,
    getFilterProducts = 1045,
    getPendingFeedBack = 1046,
    saveFeedBack = 1047,
    getTaggedProducts = 1048,
    getProduct4u = 1049,
    getConfigure = 1050,
    chkVersion = 1051,
    sendRegToken = 1052,
    applyVochar = 1053,
    removeVochar = 1054,
    GiftMessagese = 1055,
    StoreAddess = 1056,
    sendOTP = 1057,
    verifyOTP = 1058,
    logout = 1059,
    validateToken = 1060,
    searchMobile = 1061,
    saveOrderFeedBack = 1062,
    getOrderFeedBacks = 1063,
    sendOTPMobile = 1064,
    getReview = 1065,
    setDelevitySlot = 1066,
    contactUs = 1067,
    getNearestLocations = 1068,
    changePassword = 1069,
    getAllVouchers = 1070,
    userVouchers = 1071,
    updateCart = 1072,
    verifySignUpOTP = 1073,
    GetLocationCode = 1074,
    OrderInfo = 1075,
    orderHistory = 1076,
    authoriseOrder = 1077,
    submitReview = 1078,
    getCRMData = 1079,
    getSecuredPoints = 1080,
    GetAllCountries = 1081,
    GetAllStates = 1082,
    GetAllCities = 1083,
    GenerateImageUploadURL = 1084,
    PrescriptionCreateLead = 1085,
    ImageUpload = 1086,
    getShoppingListItems = 1087,
    getGlobalShoppingList = 1088,
    addShoppingList = 1089,
    deleteShoppingList = 1090,
    addProductToShoppingList = 1091,
    getLocations = 1092,
    GetStoreID = 1093,
    getRelatedProducts = 1094,
    getSimilarProducts = 1095,
    getCompare = 1096,
};

inline constexpr std::int64_t parsingConstantFirstRawValue = 1000;
inline constexpr std::size_t parsingConstantCount = 97;

static_assert(static_cast<std::int64_t>(ParsingConstant::getCompare) ==
                  parsingConstantFirstRawValue + static_cast<std::int64_t>(parsingConstantCount) - 1,
              "the service numbers are dense from 1000");

constexpr std::int64_t rawValue(ParsingConstant kind) {
    return static_cast<std::int64_t>(kind);
}

/// The kind whose raw value is the given number; no kind outside 1000 to 1096.
constexpr std::optional<ParsingConstant> parsingConstantFromRawValue(std::int64_t raw) {
    if (raw < parsingConstantFirstRawValue ||
        raw >= parsingConstantFirstRawValue + static_cast<std::int64_t>(parsingConstantCount)) {
        return std::nullopt;
    }
    return static_cast<ParsingConstant>(raw);
}

}  // namespace vantorell
