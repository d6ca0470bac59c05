// A date and a time of day with its zone offset; 8 bytes on disk (the date, then the time).
// Arithmetic goes through seconds since 1970 taken as UTC; the zone offset only travels along.
#pragma once

#include <cstdint>

#include "foundation/Date.h"
#include "foundation/IComparable.h"
#include "foundation/ISerializable.h"
#include "foundation/IStringConvertable.h"
#include "foundation/Time.h"

namespace vorlan {

class DateTime : public IComparable<DateTime>, public IStringConvertable, public ISerializable {
public:
    static constexpr unsigned EncodedSize = Date::EncodedSize + Time::EncodedSize;

    // Both the date and the time unset; every record's time starts as a copy of it.
    static const DateTime Unset;

    constexpr DateTime() = default;
    constexpr DateTime(const Date& date, const Time& time) : _date(date), _time(time) {}
    // The fields are packed without checking. The zone is given in seconds east of UTC and kept
    // in 15-minute units, truncated toward zero.
    constexpr DateTime(int year, int month, int day, int hour, int minute, int second, int zoneSeconds = 0)
        : _date(year, month, day), _time(hour, minute, second, static_cast<int8_t>(zoneSeconds / 900)) {}
    // User-provided so that it is not constexpr: GCC 12 rejects constant-evaluated temporaries
    // of a class whose implicit virtual destructor is ("used before its definition").
    ~DateTime() override {}

    // Local time, with the standard-time zone bias (daylight saving is not part of the offset).
    static DateTime now();
    static DateTime nowUtc();

    const Date& date() const { return _date; }
    const Time& time() const { return _time; }
    int year() const { return _date.year(); }
    int month() const { return _date.month(); }
    int day() const { return _date.day(); }
    int hour() const { return _time.hour(); }
    int minute() const { return _time.minute(); }
    int second() const { return _time.second(); }
    int8_t zoneOffset() const { return _time.zoneOffset(); }
    bool isSet() const { return !isUnset(); }
    bool isUnset() const { return _date.isUnset() && _time.isUnset(); }

    // Seconds since 1970-01-01 00:00:00 with the fields taken as UTC, or -1 when the fields do not
    // name a time from 1970 on (or the month is not 1..12).
    int64_t toEpochSeconds() const;
    // The fields with `seconds` added and carried into the larger fields, keeping this zone offset;
    // unset when the result is not a time the conversion accepts.
    DateTime addSeconds(int32_t seconds) const;
    // This minus `other`, cut to 32 bits. A side that does not convert counts as -1.
    int32_t secondsSince(const DateTime& other) const;

    bool operator==(const DateTime& other) const override {
        return _date == other._date && _time == other._time;
    }
    bool operator<(const DateTime& other) const override {
        return _date < other._date || (_date == other._date && _time < other._time);
    }
    bool operator>(const DateTime& other) const override {
        return _date > other._date || (_date == other._date && _time > other._time);
    }

    int toString(IFormatable& out) const override;

    unsigned size() const override { return EncodedSize; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

private:
    Date _date;
    Time _time;
};

}  // namespace vorlan
