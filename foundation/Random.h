// The process-wide random number service (a singleton created on first use).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/IRandomSource.h"
#include "foundation/ISingleton.h"

namespace vorlan {

class Random : public ISingleton {
public:
    static Random* getInstance();
    ~Random() override;

    // One random value from the current source; 0 when the source failed.
    uint32_t generate();

    // Test seam: installs `source` (not owned) in place of the system source; null restores it.
    // Returns the source that was installed before.
    static IRandomSource* setSource(IRandomSource* source);

private:
    Random() = default;

    static std::atomic<Random*> _instance;
    static std::atomic<IRandomSource*> _source;
};

}  // namespace vorlan
