/*
 * Builds whole-day intervals and prints an interval as two bracketed date-times.
 */
#include "foundation/Interval.h"

namespace vorlan {

// Ending at 23:59:59 lets includes() cover every whole second of the day.
Interval::Interval(const Date& date) : _from(date, Time(0, 0, 0, 0)), _to(date, Time(23, 59, 59, 0)) {}

int Interval::toString(IFormatable& out) const {
    return out.format("[%d/%02d/%02d %02d:%02d:%02d, %d/%02d/%02d %02d:%02d:%02d]", _from.year(),
                      _from.month(), _from.day(), _from.hour(), _from.minute(), _from.second(), _to.year(),
                      _to.month(), _to.day(), _to.hour(), _to.minute(), _to.second());
}

}  // namespace vorlan
