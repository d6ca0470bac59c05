#include "vorlan/util/StorageMigrator.h"

#include <vector>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"
#include "vorlan/util/StorageMigratorV3.h"

namespace vorlan {
namespace {

// The registered chain, oldest step first.
StorageMigrator& chain() {
    static StorageMigratorV3* head = new StorageMigratorV3();
    return *head;
}

}  // namespace

bool StorageMigrator::migrateAll(Storage& storage) {
    const uint32_t version = storage.superBlock().version();
    std::vector<StorageMigrator*> steps;
    for (StorageMigrator* step = &chain(); step != nullptr && step->targetVersion() > version; step = step->next()) {
        steps.push_back(step);
    }
    for (StorageMigrator* step : steps) {
        bool migrated = false;
        try {
            migrated = step->migrate(storage);
        } catch (const Exception&) {
            // A step that cannot read what it upgrades fails like one that refuses.
        }
        if (!migrated) return false;
        FormatableBuffer<32> line("[MIGRATE] to ver.%u", step->targetVersion());
        storage.log(line.text());
    }
    return true;
}

}  // namespace vorlan
