// Date, Time, DateTime and Interval: packing, ordering, text, the 8-byte encoding, arithmetic
// through epoch seconds and the clock readings.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Date.h"
#include "foundation/DateTime.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/Interval.h"
#include "foundation/Time.h"

namespace vorlan {

// Readable failure messages; the zone is shown because `==` ignores it.
void PrintTo(const Date& value, std::ostream* out) {
    // gtest finds these PrintTo overloads by argument-dependent lookup in namespace vorlan and
    // uses them to show values in failure messages.
    FormatableBuffer<64> text;
    value.toString(text);
    *out << text.text();
}
void PrintTo(const DateTime& value, std::ostream* out) {
    FormatableBuffer<64> text;
    value.toString(text);
    *out << text.text() << " zone " << static_cast<int>(value.zoneOffset());
}
void PrintTo(const Interval& value, std::ostream* out) {
    FormatableBuffer<128> text;
    value.toString(text);
    *out << text.text();
}

namespace {

// Takes the IStringConvertable interface, so one helper serves Date, Time, DateTime and Interval.
// 256 characters leave room for both ends of an Interval.
std::string textOf(const IStringConvertable& value) {
    FormatableBuffer<256> text;
    value.toString(text);
    return text.text();
}

// Checks all six operators, so that a fault in any one of them (or in the defaults built on
// `<` and `>`) shows.
template <typename T>
void expectOrdered(const T& lower, const T& higher) {
    EXPECT_TRUE(lower < higher);
    EXPECT_FALSE(higher < lower);
    EXPECT_TRUE(higher > lower);
    EXPECT_FALSE(lower > higher);
    EXPECT_TRUE(lower <= higher);
    EXPECT_FALSE(higher <= lower);
    EXPECT_TRUE(higher >= lower);
    EXPECT_FALSE(lower >= higher);
    EXPECT_TRUE(lower != higher);
    EXPECT_FALSE(lower == higher);
}

// For values that compare equal without being identical, such as DateTimes in different zones: ==
// must hold both ways and neither strict order may hold.
template <typename T>
void expectEquivalent(const T& a, const T& b) {
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
}

TEST(DateTest, PacksYearMonthDayIntoOneWord) {
    // The word holds the year in its top 16 bits (0x07DA), followed by one byte for the month and
    // one for the day.
    const Date date(2010, 3, 1);
    EXPECT_EQ(date.value(), 0x07DA0301u);
    EXPECT_EQ(date.year(), 2010);
    EXPECT_EQ(date.month(), 3);
    EXPECT_EQ(date.day(), 1);
    EXPECT_EQ(textOf(date), "2010/03/01");
}

TEST(DateTest, OrdersByYearThenMonthThenDay) {
    const std::vector<std::pair<Date, Date>> cases = {
        {Date(2010, 3, 1), Date(2010, 3, 2)},
        {Date(2010, 2, 28), Date(2010, 3, 1)},
        {Date(2009, 12, 31), Date(2010, 1, 1)},
    };
    for (const auto& [lower, higher] : cases) {
        SCOPED_TRACE(textOf(lower) + " < " + textOf(higher));
        expectOrdered(lower, higher);
    }
    // Building a Date from the raw word gives a value equal to the one built from fields.
    expectEquivalent(Date(2010, 3, 1), Date(0x07DA0301u));
}

TEST(DateTest, UnsetPrintsItsRawFieldsAndSortsAboveEveryDate) {
    const Date unset;
    EXPECT_TRUE(unset.isUnset());
    EXPECT_EQ(unset.value(), 0xFFFFFFFFu);
    // Unset prints its all-ones fields as plain numbers rather than a placeholder.
    EXPECT_EQ(textOf(unset), "65535/255/255");
    // 65535/255/254 packs to 0xFFFFFFFE, one below unset. Unset therefore sorts above even
    // out-of-range fields, because the ordering follows the raw word.
    for (const Date& date :
         {Date(1970, 1, 1), Date(2010, 3, 1), Date(65535, 12, 31), Date(65535, 255, 254)}) {
        SCOPED_TRACE(textOf(date));
        EXPECT_TRUE(date.isSet());
        expectOrdered(date, unset);
    }
}

TEST(TimeTest, ZoneIsStoredSignedButNeitherPrintedNorCompared) {
    const Time india(9, 5, 7, -22);
    EXPECT_EQ(india.zoneOffset(), -22);
    // The zone sits in the top byte; -22 in two's complement is 0xEA (256 - 22).
    EXPECT_EQ(india.value() >> 24, 0xEAu);
    EXPECT_EQ(textOf(india), "09:05:07");

    // The same clock time with zones 36 and -22 compares equal.
    expectEquivalent(Time(9, 0, 0, 36), Time(9, 0, 0, -22));
    // The zone byte 0xEA would make the first larger if it took part.
    expectOrdered(Time(9, 0, 0, -22), Time(9, 0, 1, 36));
    expectOrdered(Time(8, 59, 59), Time(9, 0, 0));
    expectOrdered(Time(9, 0, 59), Time(9, 1, 0));
}

TEST(DateTimeTest, ZoneSecondsBecomeQuarterHoursTruncatedTowardZero) {
    // Seconds are divided by 900 and the fraction is dropped toward zero. -20000 / 900 = -22.2
    // gives -22, and -899 gives 0, where rounding down would give -23 and -1.
    const std::vector<std::pair<int, int>> cases = {
        {32400, 36}, {-19800, -22}, {-20000, -22}, {0, 0}, {899, 0}, {-899, 0}, {-900, -1}, {50400, 56},
    };
    for (const auto& [seconds, quarters] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(DateTime(2010, 3, 1, 9, 0, 0, seconds).zoneOffset(), quarters);
    }
}

TEST(DateTimeTest, ComparesDateFirstAndIgnoresTheZone) {
    // Zones of 32400 and -19800 seconds with the same fields still compare equal.
    expectEquivalent(DateTime(2010, 3, 1, 9, 0, 0, 32400), DateTime(2010, 3, 1, 9, 0, 0, -19800));
    expectOrdered(DateTime(2010, 2, 28, 23, 59, 59), DateTime(2010, 3, 1, 0, 0, 0));
    expectOrdered(DateTime(2010, 3, 1, 8, 0, 0), DateTime(2010, 3, 1, 9, 0, 0));
    // DateTime::Unset sorts above a set value, just as an unset Date does.
    expectOrdered(DateTime(2010, 3, 1, 9, 0, 0), DateTime::Unset);
}

TEST(DateTimeTest, TextAndFields) {
    const DateTime value(2010, 3, 1, 9, 5, 7, -19800);
    EXPECT_EQ(textOf(value), "2010/03/01 09:05:07");
    EXPECT_EQ(value.date(), Date(2010, 3, 1));
    // The Time carries the zone: -19800 seconds becomes -22 quarter hours in its top byte.
    EXPECT_EQ(value.time().value(), Time(9, 5, 7, -22).value());
    EXPECT_EQ(value.hour(), 9);
    EXPECT_EQ(value.minute(), 5);
    EXPECT_EQ(value.second(), 7);
}

TEST(DateTimeTest, UnsetConstantMatchesDefault) {
    EXPECT_TRUE(DateTime::Unset.isUnset());
    EXPECT_FALSE(DateTime::Unset.isSet());
    EXPECT_TRUE(DateTime().isUnset());
    // One set part is enough for the whole value to count as set: first an unset Date beside a set
    // Time, then a set Date beside a default Time.
    EXPECT_TRUE(DateTime(Date(), Time(0, 0, 0)).isSet());
    EXPECT_TRUE(DateTime(Date(2010, 3, 1), Time()).isSet());
}

TEST(DateTimeTest, AppendsToAFormatableBufferAfterItsText) {
    // append writes after the existing "ab" and returns true when the text fit.
    FormatableBuffer<256> line("ab");
    EXPECT_TRUE(line.append(DateTime(2010, 3, 1, 9, 0, 0)));
    EXPECT_STREQ(line.text(), "ab2010/03/01 09:00:00");
}

// --- Encoding ---

struct EncodingCase {
    // The byte order given to the Buffer, and the eight bytes expected at the written offset.
    uint32_t byteOrder;
    std::array<uint8_t, 8> bytes;
};

TEST(DateTimeEncodingTest, WritesDateWithOrderedYearThenTimeBytes) {
    // A zone of 32400 seconds is 36 quarter hours, the 0x24 expected at byte 4.
    const DateTime value(2010, 3, 1, 9, 0, 0, 32400);
    // Only the two year bytes follow the byte order. Month, day, zone, hour, minute and second are
    // single bytes in fixed places.
    const std::vector<EncodingCase> cases = {
        {ByteOrder::BigEndian, {0x07, 0xDA, 0x03, 0x01, 0x24, 0x09, 0x00, 0x00}},
        {ByteOrder::LittleEndian, {0xDA, 0x07, 0x03, 0x01, 0x24, 0x09, 0x00, 0x00}},
        // Any order other than little-endian stores big-endian.
        {0, {0x07, 0xDA, 0x03, 0x01, 0x24, 0x09, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byteOrder);
        std::array<uint8_t, 16> storage;
        storage.fill(0xAA);
        Buffer buffer(storage.data(), storage.size(), c.byteOrder);

        EXPECT_EQ(value.size(), 8u);
        // The offset form writes bytes 3 to 10 and leaves the cursor at 0. The 0xAA bytes on both
        // sides show that nothing else was touched.
        value.write(buffer, 3);
        EXPECT_EQ(buffer.position(), 0u);
        EXPECT_EQ(storage[2], 0xAA);
        EXPECT_EQ(storage[11], 0xAA);
        EXPECT_EQ(std::vector<uint8_t>(storage.begin() + 3, storage.begin() + 11),
                  std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));

        DateTime back;
        back.read(buffer, 3);
        // Comparing the raw words also checks the zone byte, which == ignores.
        EXPECT_EQ(back.date().value(), value.date().value());
        EXPECT_EQ(back.time().value(), value.time().value());
    }
}

TEST(DateTimeEncodingTest, NegativeZoneIsOneSignedByte) {
    std::array<uint8_t, 8> storage{};
    Buffer buffer(storage.data(), storage.size(), ByteOrder::LittleEndian);
    DateTime(2010, 3, 1, 9, 0, 0, -19800).write(buffer, 0);
    // Byte 4 is the zone: -22 is stored as 0xEA and read back as a signed value.
    EXPECT_EQ(storage[4], 0xEA);

    DateTime back;
    back.read(buffer, 0);
    EXPECT_EQ(back.zoneOffset(), -22);
}

TEST(DateTimeEncodingTest, UnsetValuesAreAllOnesAndReadBackUnset) {
    for (uint32_t order : {ByteOrder::BigEndian, ByteOrder::LittleEndian}) {
        SCOPED_TRACE(order);
        std::array<uint8_t, 8> storage{};
        Buffer buffer(storage.data(), storage.size(), order);
        DateTime::Unset.write(buffer, 0);
        // All eight bytes are 0xFF in either order, since both of Unset's words are all ones.
        for (uint8_t byte : storage) EXPECT_EQ(byte, 0xFF);

        // Starts from a set value, so isUnset below proves that read overwrote it.
        DateTime back(2010, 3, 1, 9, 0, 0);
        back.read(buffer, 0);
        EXPECT_TRUE(back.isUnset());
        EXPECT_TRUE(back.date().isUnset());
        EXPECT_TRUE(back.time().isUnset());
    }
}

TEST(DateTimeEncodingTest, CursorVariantsAdvancePastEachValue) {
    const Date date(2011, 12, 31);
    const Time time(23, 59, 58, -4);
    const DateTime dateTime(2012, 2, 29, 1, 2, 3, 3600);

    std::array<uint8_t, 20> storage{};
    Buffer buffer(storage.data(), storage.size(), ByteOrder::BigEndian);
    // Starting at 2, a Date takes 4 bytes, a Time 4 and a DateTime 8, so the cursor passes 6, 10
    // and 18.
    buffer.setPosition(2);
    date.write(buffer);
    EXPECT_EQ(buffer.position(), 6u);
    time.write(buffer);
    EXPECT_EQ(buffer.position(), 10u);
    dateTime.write(buffer);
    EXPECT_EQ(buffer.position(), 18u);
    // The year 2011 is 0x07DB, written big-endian here.
    EXPECT_EQ(storage[2], 0x07);
    EXPECT_EQ(storage[3], 0xDB);
    EXPECT_EQ(storage[6], 0xFC);  // the zone of `time`, first of its bytes

    buffer.setPosition(2);
    Date dateBack;
    Time timeBack;
    DateTime dateTimeBack;
    dateBack.read(buffer);
    EXPECT_EQ(buffer.position(), 6u);
    timeBack.read(buffer);
    EXPECT_EQ(buffer.position(), 10u);
    dateTimeBack.read(buffer);
    EXPECT_EQ(buffer.position(), 18u);
    EXPECT_EQ(dateBack.value(), date.value());
    EXPECT_EQ(timeBack.value(), time.value());
    EXPECT_EQ(dateTimeBack.date().value(), dateTime.date().value());
    EXPECT_EQ(dateTimeBack.time().value(), dateTime.time().value());
}

TEST(DateTimeEncodingTest, WriteThatDoesNotFitThrowsAndLeavesTheBytes) {
    std::array<uint8_t, 6> storage;
    storage.fill(0xAA);
    Buffer buffer(storage.data(), storage.size(), ByteOrder::LittleEndian);
    // An 8-byte DateTime into 6 bytes throws, and so does a 4-byte Date at offset 4 with only 2
    // bytes left. The loop shows that no partial bytes were written before either throw.
    EXPECT_ANY_THROW(DateTime(2010, 3, 1, 9, 0, 0).write(buffer, 0));
    EXPECT_ANY_THROW(Date(2010, 3, 1).write(buffer, 4));
    for (uint8_t byte : storage) EXPECT_EQ(byte, 0xAA);
}

// --- Epoch arithmetic ---

TEST(DateTimeEpochTest, ConvertsFieldsAsUtc) {
    // The fields are read as UTC whatever the zone. The last two cases (2^31 and 2^32) need more
    // than 32 bits, so the return type is 64-bit.
    const std::vector<std::pair<DateTime, int64_t>> cases = {
        {DateTime(1970, 1, 1, 0, 0, 0), 0},
        {DateTime(1970, 1, 2, 0, 0, 0), 86400},
        {DateTime(2000, 3, 1, 0, 0, 0), 951868800},
        {DateTime(2010, 3, 1, 9, 0, 0, 32400), 1267434000},  // the zone is not applied
        {DateTime(2012, 2, 29, 12, 0, 0), 1330516800},
        {DateTime(2038, 1, 19, 3, 14, 8), 2147483648LL},
        {DateTime(2106, 2, 7, 6, 28, 16), 4294967296LL},
    };
    for (const auto& [value, seconds] : cases) {
        SCOPED_TRACE(textOf(value));
        EXPECT_EQ(value.toEpochSeconds(), seconds);
    }
}

TEST(DateTimeEpochTest, FieldsOutsideTheRangeFail) {
    // Months 0, 13 and 255, times before the epoch, and Unset all give -1. addSeconds on any of
    // them gives Unset, even for 0 or -1 seconds.
    const std::vector<DateTime> cases = {
        DateTime(2010, 0, 1, 0, 0, 0),      DateTime(2010, 13, 1, 0, 0, 0), DateTime(2010, 255, 1, 0, 0, 0),
        DateTime(1969, 12, 31, 23, 59, 59), DateTime(1900, 6, 1, 0, 0, 0),  DateTime::Unset,
    };
    for (const DateTime& value : cases) {
        SCOPED_TRACE(textOf(value));
        EXPECT_EQ(value.toEpochSeconds(), -1);
        EXPECT_TRUE(value.addSeconds(0).isUnset());
        EXPECT_TRUE(value.addSeconds(-1).isUnset());
    }
}

struct AddCase {
    DateTime start;
    int32_t seconds;
    DateTime expected;
};

TEST(DateTimeEpochTest, AddSecondsCarriesIntoEveryFieldAndKeepsTheZone) {
    // 2012 and 2000 have a 29 February. 2011 does not, and neither does 2100, a century year not
    // divisible by 400.
    const std::vector<AddCase> cases = {
        {DateTime(2010, 12, 31, 23, 59, 59), 1, DateTime(2011, 1, 1, 0, 0, 0)},
        {DateTime(2012, 2, 28, 0, 0, 0), 86400, DateTime(2012, 2, 29, 0, 0, 0)},
        {DateTime(2011, 2, 28, 0, 0, 0), 86400, DateTime(2011, 3, 1, 0, 0, 0)},
        {DateTime(2000, 2, 28, 12, 0, 0), 86400, DateTime(2000, 2, 29, 12, 0, 0)},
        {DateTime(2100, 2, 28, 12, 0, 0), 86400, DateTime(2100, 3, 1, 12, 0, 0)},
        {DateTime(2010, 3, 1, 0, 0, 0), -1, DateTime(2010, 2, 28, 23, 59, 59)},
        {DateTime(2010, 3, 1, 9, 0, 0, -19800), 3600 + 61, DateTime(2010, 3, 1, 10, 1, 1, -19800)},
        {DateTime(2010, 3, 1, 9, 0, 0, 32400), 0, DateTime(2010, 3, 1, 9, 0, 0, 32400)},
        {DateTime(1970, 1, 1, 0, 0, 1), -1, DateTime(1970, 1, 1, 0, 0, 0)},
        // The count is added to the fields before they are converted.
        {DateTime(1969, 12, 31, 23, 59, 59), 1, DateTime(1970, 1, 1, 0, 0, 0)},
        // Out-of-range fields that still name a time are normalised.
        {DateTime(2010, 3, 0, 24, 0, 0), 0, DateTime(2010, 3, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(textOf(c.start) + " + " + std::to_string(c.seconds));
        const DateTime result = c.start.addSeconds(c.seconds);
        EXPECT_EQ(result, c.expected);
        // addSeconds keeps the start's zone; checking == alone would not catch a changed zone.
        EXPECT_EQ(result.zoneOffset(), c.start.zoneOffset());
    }
}

TEST(DateTimeEpochTest, AddSecondsBeforeNineteenSeventyIsUnset) {
    // The lowest possible result is the epoch itself, so anything earlier is Unset, including a
    // second before the epoch reached from a day after it.
    EXPECT_TRUE(DateTime(1970, 1, 1, 0, 0, 0).addSeconds(-1).isUnset());
    EXPECT_TRUE(DateTime(1970, 1, 2, 0, 0, 0).addSeconds(-86401).isUnset());
}

struct SinceCase {
    DateTime later;
    DateTime earlier;
    int32_t seconds;
};

TEST(DateTimeEpochTest, SecondsSinceIsTheSigned32BitDifference) {
    // secondsSince ignores zones, so 9:00 and 0:00 in different zones differ by 32400. 2^31
    // seconds does not fit in int32_t and comes back as INT32_MIN.
    const std::vector<SinceCase> cases = {
        {DateTime(1970, 1, 2, 0, 0, 0), DateTime(1970, 1, 1, 0, 0, 0), 86400},
        {DateTime(1970, 1, 1, 0, 0, 0), DateTime(1970, 1, 2, 0, 0, 0), -86400},
        {DateTime(2012, 3, 1, 0, 0, 0), DateTime(2012, 2, 28, 0, 0, 0), 2 * 86400},
        {DateTime(2010, 3, 1, 9, 0, 0, 32400), DateTime(2010, 3, 1, 0, 0, 0, -19800), 32400},
        {DateTime(2038, 1, 19, 3, 14, 8), DateTime(1970, 1, 1, 0, 0, 0), INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(textOf(c.later) + " - " + textOf(c.earlier));
        EXPECT_EQ(c.later.secondsSince(c.earlier), c.seconds);
    }
}

// --- Clock ---

// Installs a TZ value for the test and restores the previous one afterwards.
class DateTimeClockTest : public testing::Test {
protected:
    // Keeps the TZ value only when one was set, so TearDown can tell a set value from an absent
    // one.
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) _savedZone = zone;
    }
    void TearDown() override {
        if (_savedZone) {
            setenv("TZ", _savedZone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Without tzset after the restore, later readings could keep using the last test's zone.
        tzset();
    }
    // A program that changes TZ calls tzset, as the C library asks; readings take the zone from
    // there.
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

    // Local time read between two UTC readings, as seconds ahead of each.
    static void expectLocalAhead(int32_t seconds) {
        // secondsSince ignores zones, so local minus UTC fields gives the offset. Bracketing
        // between two UTC readings lets the clock tick between them without the test failing.
        const DateTime before = DateTime::nowUtc();
        const DateTime local = DateTime::now();
        const DateTime after = DateTime::nowUtc();
        EXPECT_GE(local.secondsSince(before), seconds);
        EXPECT_LE(local.secondsSince(after), seconds);
    }

private:
    std::optional<std::string> _savedZone;
};

TEST_F(DateTimeClockTest, UtcReadingHasZoneZero) {
    // POSIX TZ text counts offsets west of UTC, so -5:30 means five and a half hours ahead. The
    // UTC reading must still carry zone 0.
    useZone("XXX-5:30");
    const DateTime utc = DateTime::nowUtc();
    EXPECT_TRUE(utc.isSet());
    EXPECT_EQ(utc.zoneOffset(), 0);
    // A year of at least 2020 shows a real clock reading rather than a zero time.
    EXPECT_GE(utc.year(), 2020);
}

TEST_F(DateTimeClockTest, LocalReadingCarriesTheStandardZone) {
    useZone("XXX-5:30");
    // 19800 seconds ahead is 22 quarter hours.
    EXPECT_EQ(DateTime::now().zoneOffset(), 22);
    expectLocalAhead(19800);

    // Five hours west gives -20 quarter hours and -18000 seconds.
    useZone("YYY5");
    EXPECT_EQ(DateTime::now().zoneOffset(), -20);
    expectLocalAhead(-18000);
}

TEST_F(DateTimeClockTest, DaylightSavingIsNotPartOfTheZone) {
    // Daylight saving time in force all year: the clock reads four hours behind UTC while the
    // stored zone stays the standard five.
    useZone("AAA5BBB,J1/0,J365/25");
    const DateTime local = DateTime::now();
    // The daylight offset defaults to one hour ahead of standard, giving -4 hours, but the zone
    // keeps the standard -20 quarter hours.
    EXPECT_EQ(local.zoneOffset(), -20);
    expectLocalAhead(-14400);
}

// --- Interval ---

TEST(IntervalTest, WholeDayAtZoneZero) {
    // A Date alone spans its first to its last second, with both ends at zone 0.
    const Interval day(Date(2010, 5, 4));
    EXPECT_EQ(textOf(day), "[2010/05/04 00:00:00, 2010/05/04 23:59:59]");
    EXPECT_EQ(day.from().zoneOffset(), 0);
    EXPECT_EQ(day.to().zoneOffset(), 0);
    EXPECT_TRUE(day.isSet());
}

TEST(IntervalTest, EqualOnlyWhenBothEndsAreEqual) {
    const DateTime a(2010, 5, 4, 0, 0, 0);
    const DateTime b(2010, 5, 4, 12, 0, 0);
    const DateTime c(2010, 5, 5, 0, 0, 0);
    EXPECT_TRUE(Interval(a, b) == Interval(a, b));
    EXPECT_FALSE(Interval(a, b) != Interval(a, b));
    EXPECT_NE(Interval(a, b), Interval(a, c));
    EXPECT_NE(Interval(a, b), Interval(c, b));
    // Swapping the two ends gives a different interval.
    EXPECT_NE(Interval(a, b), Interval(b, a));
    EXPECT_EQ(Interval(Date(2010, 5, 4)), Interval(a, DateTime(2010, 5, 4, 23, 59, 59)));
}

TEST(IntervalTest, DefaultIsUnset) {
    const Interval unset;
    EXPECT_TRUE(unset.isUnset());
    // The default holds Unset at both ends, and a single set end is enough to make an interval no
    // longer unset.
    EXPECT_EQ(unset, Interval(DateTime::Unset, DateTime::Unset));
    EXPECT_FALSE(Interval(DateTime::Unset, DateTime(2010, 5, 4, 0, 0, 0)).isUnset());
}

}  // namespace
}  // namespace vorlan
