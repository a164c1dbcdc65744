#pragma once

#include <cstdint>
#include <string>


namespace vantorell {

/// One line of a placed order. Everything but `cartCount` is text, stored as the filler gives it.
class OrderDetailBO {
public:
    /// Identifier of the order line (reply key "OrderLineId").
    std::string OrderLineId;
    /// Identifier of the order the line belongs to (reply key "OrderId").
    std::string OrderId;
    /// Identifier of the product ordered (reply key "ProductId").
    std::string ProductId;
    /// Identifier of the variant ordered (reply key "VariantProductId").
    std::string variantProductId;
    /// Marker that the line is a parent product, held as text, not as a flag (reply key
    /// "IsParentProduct").
    std::string IsParentProduct;
    /// Description of the line's product (reply key "Description").
    std::string Description;
    /// Quantity ordered (reply key "Quantity").
    std::string Quantity;
    /// Shipping cost of the line (reply key "ShippingCost").
    std::string ShippingCost;
    /// Price of the product on this line (reply key "ProductPrice").
    std::string ProductPrice;
    /// Total promotion discount on the line (reply key "TotalPromotionDiscount").
    std::string TotalPromotionDiscount;
    /// Reason given for returning the line (reply key "ReturnReason").
    std::string ReturnReason;
    /// Quantity returned (reply key "ReturnQty").
    std::string ReturnQty;
    /// Marker that the line is back-ordered, held as text, not as a flag (reply key "IsBackOrder").
    std::string IsBackOrder;
    /// Total voucher discount on the line (reply key "TotalVoucherDiscount").
    std::string TotalVoucherDiscount;
    /// Total tax on the line (reply key "TotalTaxAmount").
    std::string TotalTaxAmount;
    /// Delivery mode of the line (reply key "DeliveryMode").
    std::string DeliveryMode;
    /// Voucher discount on the line's shipping (reply key "ShippingVoucherDiscount").
    std::string ShippingVoucherDiscount;
    /// Identifier of the product that the ordered variant belongs to (reply key
    /// "VariantMasterProductId").
    std::string variantMasterProductId;
    /// Shipping status of the line (reply key "ShippingStatus").
    std::string ShippingStatus;
    /// Identifier of the line's vendor (reply key "VendorId").
    std::string VendorId;
    /// Stock-keeping unit of the product (reply key "SKU").
    std::string SKU;
    /// Stock-keeping unit of the variant (reply key "VariantSku").
    std::string variantSku;
    /// Title of the product (reply key "ProductTitle").
    std::string ProductTitle;
    /// Small image of the product; not filled by the library.
    std::string smallimage;
    /// Value of the ordered variant; not filled by the library.
    std::string variantValue;
    /// Count of this product in the cart; not filled by the library.
    std::int64_t cartCount = 0;
    /// Cart selection flag; not filled by the library.
    bool isCartSelected = false;
    /// Check-mark selection flag; not filled by the library.
    bool isCheckMarkSelected = false;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
    /// Status of the item; not filled by the library.
    std::string ItemStatus;
    /// Address of the product's image (reply key "ImageUrl").
    std::string ImageUrl;
    /// Location code of the line (reply key "LocationCode").
    std::string LocationCode;
    /// Identifier of the bundle product the line belongs to (reply key "BundleProductId").
    std::string BundleProductId;
    /// Identifier of the details of the line's parent (reply key "ParentReDetailsId").
    std::string ParentReDetailsId;
    /// Portion of the line (reply key "Portion").
    std::string Portion;
    /// Maximum retail price of the product (reply key "MRP").
    std::string MRP;
};

}  // namespace vantorell
