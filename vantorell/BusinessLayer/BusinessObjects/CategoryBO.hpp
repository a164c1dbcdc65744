#pragma once

#include <cstdint>
#include <string>

namespace vantorell {

/// One entry of the merchant's category navigation. The navigation service fills level 1 from the
/// reply's level-2 keys, level 2 from level 3 and level 3 from level 4; level 4 stays empty.
class CategoryBO {
public:
    /// Name of the level-1 category; filled from the reply's "Level2Name".
    std::string level1;
    /// Level type of the entry; from "LevelType".
    std::string leveltype;
    /// Name of the level-2 category; from "Level3Name".
    std::string level2;
    /// Name of the level-3 category; from "Level4Name".
    std::string level3;
    /// Name of the level-4 category; left empty by the navigation service and not stored by the
    /// local store.
    std::string level4;
    /// Id of the level-1 category; from "Level2"; sent as "h1cat" by Product.getAllProducts.
    std::string level1_Id;
    /// Id of the level-2 category; from "Level3"; sent as "h2cat".
    std::string level2_Id;
    /// Id of the level-3 category; from "Level4"; sent as "h3cat".
    std::string level3_Id;
    /// Id of the level-4 category; left empty by the navigation service, not stored by the local
    /// store; sent as "h4cat".
    std::string level4_Id;
    /// Display sequence number of the entry; from "DisplaySequence"; stored as the menu row's
    /// dataSequence.
    std::int64_t displaySequence = 0;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
