// From version 2 to 3: the head of the old on-disk free page list (kept in the super block)
// becomes a "FREE" entry of the track list.
#pragma once

#include "vorlan/util/StorageMigrator.h"

namespace vorlan {

class StorageMigratorV3 : public StorageMigrator {
public:
    explicit StorageMigratorV3(StorageMigrator* next = nullptr) : StorageMigrator(3, next) {}
    bool migrate(Storage& storage) override;
};

}  // namespace vorlan
