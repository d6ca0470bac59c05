// Sends trace lines to the process's standard error.
#pragma once

#include "foundation/ITraceSink.h"

namespace vorlan {

class StderrTraceSink : public ITraceSink {
public:
    void write(const char* text) override;
    static StderrTraceSink& instance();
};

}  // namespace vorlan
