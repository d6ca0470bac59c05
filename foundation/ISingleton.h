// Process-wide services register themselves here on construction; when the process ends they
// are deleted through their virtual destructors in the order they were created.
#pragma once

namespace vorlan {

class ISingleton {
public:
    ISingleton();
    virtual ~ISingleton() = default;

    ISingleton(const ISingleton&) = delete;
    ISingleton& operator=(const ISingleton&) = delete;
};

}  // namespace vorlan
