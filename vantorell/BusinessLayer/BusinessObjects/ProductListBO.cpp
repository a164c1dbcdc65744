#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"

#include <memory>

namespace vantorell {

Ref<ProductListBO> ProductListBO::copy() const {
    // The implicit copy constructor copies every field; shared_ptr members keep the contained
    // records shared, which is what a copy of a list of records means here.
    return std::make_shared<ProductListBO>(*this);
}

}  // namespace vantorell
