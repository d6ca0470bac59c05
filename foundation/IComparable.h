#pragma once

#include "foundation/IEquatable.h"

namespace vorlan {

// `<` and `>` are both pure: some values (times with a zone) define them separately.
template <typename T>
class IComparable : public IEquatable<T> {
public:
    virtual bool operator<(const T& other) const = 0;
    virtual bool operator>(const T& other) const = 0;
    virtual bool operator<=(const T& other) const { return *this < other || *this == other; }
    virtual bool operator>=(const T& other) const { return *this > other || *this == other; }
};

}  // namespace vorlan
