/*
 * An interface for a unit of work that is started by calling run.
 */
#pragma once

namespace vorlan {

class IRunnable {
public:
    virtual ~IRunnable() = default;
    virtual void run() = 0;
};

}  // namespace vorlan
