// A span between two date-times. Only equality is defined; whether `to` lies after `from` is for
// the users of an interval to check.
#pragma once

#include "foundation/Date.h"
#include "foundation/DateTime.h"
#include "foundation/IEquatable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class Interval : public IEquatable<Interval>, public IStringConvertable {
public:
    Interval() = default;
    Interval(const DateTime& from, const DateTime& to) : _from(from), _to(to) {}
    // The whole day, 00:00:00 to 23:59:59, at zone offset 0.
    explicit Interval(const Date& date);

    const DateTime& from() const { return _from; }
    const DateTime& to() const { return _to; }
    bool isSet() const { return !isUnset(); }
    bool isUnset() const { return _from.isUnset() && _to.isUnset(); }
    // Whether `at` lies within the bounds, both inclusive; an unset bound leaves its side open.
    bool includes(const DateTime& at) const {
        return (_from.isUnset() || !(at < _from)) && (_to.isUnset() || !(_to < at));
    }

    bool operator==(const Interval& other) const override { return _from == other._from && _to == other._to; }

    int toString(IFormatable& out) const override;

private:
    DateTime _from;
    DateTime _to;
};

}  // namespace vorlan
