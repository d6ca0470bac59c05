/*
 * Equality interface for value types: subclasses supply ==, and != is derived as its negation.
 */
#pragma once

namespace vorlan {

template <typename T>
class IEquatable {
public:
    virtual ~IEquatable() = default;

    virtual bool operator==(const T& other) const = 0;
    virtual bool operator!=(const T& other) const { return !(*this == other); }
};

}  // namespace vorlan
