#include "foundation/DateTime.h"

#include <atomic>
#include <ctime>

#include "foundation/Buffer.h"

namespace vorlan {

// Constant-initialised, so other static objects may copy it during start-up.
constinit const DateTime DateTime::Unset{};

namespace {

constexpr int DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Fields taken as UTC; `second` is wide so that an added count can be carried by the formula.
// -1 for a month that has no entry in the table.
int64_t epochSeconds(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    if (month < 1 || month > 12) return -1;
    const int64_t yearForLeapDays = month <= 2 ? year - 1 : year;
    const int64_t days = (year - 1970) * 365 + DaysBeforeMonth[month - 1] + yearForLeapDays / 4 -
                         yearForLeapDays / 100 + yearForLeapDays / 400 + day - 478;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

bool breakDownUtc(int64_t seconds, std::tm& fields) {
    // Times before 1970 were never accepted by the runtime the format comes from.
    if (seconds < 0) return false;
    const std::time_t value = static_cast<std::time_t>(seconds);
    if (static_cast<int64_t>(value) != seconds) return false;
    return gmtime_r(&value, &fields) != nullptr;
}

int64_t epochSeconds(const DateTime& value, int64_t addedSeconds) {
    const int64_t seconds = epochSeconds(value.year(), value.month(), value.day(), value.hour(),
                                         value.minute(), value.second() + addedSeconds);
    std::tm fields{};
    return breakDownUtc(seconds, fields) ? seconds : -1;
}

DateTime fromFields(const std::tm& fields, int8_t zoneOffset) {
    return DateTime(Date(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday),
                    Time(fields.tm_hour, fields.tm_min, fields.tm_sec, zoneOffset));
}

}  // namespace

DateTime DateTime::now() {
    // tzset fills in `timezone`, the standard-time bias in seconds west of UTC. It reads the zone
    // file on every call, and recording asks for the time once per frame: a minute-old zone is
    // recent enough.
    static std::atomic<std::time_t> zoneRead{-1};
    const std::time_t clock = std::time(nullptr);
    const std::time_t lastRead = zoneRead.load(std::memory_order_relaxed);
    if (lastRead < 0 || clock < lastRead || clock - lastRead >= 60) {
        tzset();
        zoneRead.store(clock, std::memory_order_relaxed);
    }
    std::tm fields{};
    if (localtime_r(&clock, &fields) == nullptr) return Unset;
    return DateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                    fields.tm_sec, static_cast<int>(-timezone));
}

DateTime DateTime::nowUtc() {
    const std::time_t clock = std::time(nullptr);
    std::tm fields{};
    if (gmtime_r(&clock, &fields) == nullptr) return Unset;
    return fromFields(fields, 0);
}

int64_t DateTime::toEpochSeconds() const {
    return epochSeconds(*this, 0);
}

DateTime DateTime::addSeconds(int32_t seconds) const {
    std::tm fields{};
    if (!breakDownUtc(epochSeconds(*this, seconds), fields)) return Unset;
    return fromFields(fields, zoneOffset());
}

int32_t DateTime::secondsSince(const DateTime& other) const {
    return static_cast<int32_t>(toEpochSeconds() - other.toEpochSeconds());
}

int DateTime::toString(IFormatable& out) const {
    return out.format("%d/%02d/%02d %02d:%02d:%02d", year(), month(), day(), hour(), minute(), second());
}

void DateTime::read(Buffer& buffer, unsigned offset) {
    Date date;
    Time time;
    date.read(buffer, offset);
    time.read(buffer, offset + Date::EncodedSize);
    _date = date;
    _time = time;
}

void DateTime::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

void DateTime::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a write that does not fit leaves the bytes untouched.
    buffer.at(offset, EncodedSize);
    _date.write(buffer, offset);
    _time.write(buffer, offset + Date::EncodedSize);
}

void DateTime::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

}  // namespace vorlan
