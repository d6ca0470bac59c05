// One upgrade step of an older storage to a newer version. The steps form a chain; migrateAll
// runs, in order, those that lead beyond the storage's version, and stops at the first that fails.
#pragma once

#include <cstdint>

namespace vorlan {

class Storage;

class StorageMigrator {
public:
    StorageMigrator(uint32_t targetVersion, StorageMigrator* next) : _targetVersion(targetVersion), _next(next) {}
    virtual ~StorageMigrator() = default;

    virtual bool migrate(Storage& storage) = 0;
    uint32_t targetVersion() const { return _targetVersion; }
    StorageMigrator* next() const { return _next; }

    // Runs the registered chain on a storage opened for writing; true when every step that ran
    // succeeded. Each success raises the version and logs "[MIGRATE] to ver.%u".
    static bool migrateAll(Storage& storage);

private:
    uint32_t _targetVersion;
    StorageMigrator* _next;
};

}  // namespace vorlan
