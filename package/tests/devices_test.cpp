/*
 * Checks device names and type codes as tables of input and expected answer, then status records
 * read from files, then the window of times that count as shown. The status tests build a file in
 * a temporary folder, point an object at it with setdbdir, put the wanted address into the
 * record's index and let the read replace the whole record or return a code. setdbdir therefore
 * comes before every read. The time tests pin the shared clock first, because the upper bound of a
 * valid time moves with it while the lower bound is fixed.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "package/QZ3xBasic.h"
#include "package/QZ3xRecords.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "testing/TempDir.h"

using kavlo::qzdevice;
using kavlo::qzstatus;
using kavlo::qzstatus2;
using kavlo::TDateTime;
using kavlo::TQZ3xBasic;
using kavlo::testing::TempDir;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Builds a device whose bytes are 0xFF except for the fields set here, so a name that drew on
// another field would come out visibly wrong. The zone is the high byte of devnr and the number
// the low one: zone 3 with number 130 gives 0x0382.
qzdevice device(std::uint8_t cc, std::uint8_t zone, std::uint8_t n, std::uint8_t typ, std::uint8_t fadr = 0) {
    qzdevice d;
    std::memset(&d, 0xFF, sizeof d);
    d.cc = cc;
    d.devnr = std::uint16_t(zone << 8 | n);
    d.typ = typ;
    d.fadr = fadr;
    return d;
}

// Holds the clock at one moment for the life of the object. The destructor passes nullopt, so the
// fixed time ends with the test even when an ASSERT leaves it early.
class ClockPin {
public:
    explicit ClockPin(TDateTime t) { kavlo::clock::setNow(t); }
    ~ClockPin() { kavlo::clock::setNow(std::nullopt); }
};

}  // namespace

// --- short names ---

TEST(DeviceNames, SpecialNumbersWinOverEveryType) {
    const struct {
        std::uint8_t n;
        const char* name;
    } specials[] = {{0, "CC"},   {240, "Ether"}, {250, "SlvCC"}, {251, "Prog"},
                    {252, "PC"}, {253, "CM"},    {254, "GB"},    {255, "all"}};
    // These types pick codes from different naming rules, among them 10 (B), 12 (W), 35 (T), 38
    // (R) and 255 (no type known), so each special number is shown to come before them. With both
    // values of fadr that is 128 combinations.
    const std::uint8_t types[] = {0, 1, 10, 12, 20, 35, 38, 255};
    for (const auto& s : specials)
        for (std::uint8_t typ : types)
            for (bool fadr : {false, true}) {
                SCOPED_TRACE(testing::Message() << int(s.n) << " typ " << int(typ) << " fadr " << fadr);
                EXPECT_EQ(TQZ3xBasic::shortdevstring(s.n, typ, fadr), S(s.name));
            }
}

TEST(DeviceNames, ShortNamesByType) {
    // The type is looked at before the number range. Number 245 is Eth5 under type 20, but B245
    // under 10, T245 under 39 and, under 14, W117, since 245 - 128 = 117. A number below 128 is
    // never reduced: 5 under type 13 stays W5 with either fadr.
    const struct {
        std::uint8_t n, typ;
        bool fadr;
        const char* name;
    } cases[] = {
        // type unknown to the setup: the number range decides
        {1, 255, false, "S1"},
        {127, 255, false, "S127"},
        {128, 255, false, "W0"},
        {130, 255, false, "W2"},
        {130, 255, true, "W2"},  // fadr plays no part without a type
        {239, 255, false, "W111"},
        {241, 255, false, "Eth1"},
        {245, 255, false, "Eth5"},
        {249, 255, false, "Eth9"},
        // blower
        {10, 10, false, "B10"},
        {130, 10, false, "B130"},
        {245, 10, false, "B245"},
        // diverters 11..17: numbers from 128 shown less 128 unless freely addressed
        {130, 12, false, "W2"},
        {130, 12, true, "W130"},
        {128, 11, false, "W0"},
        {200, 17, false, "W72"},
        {5, 13, false, "W5"},
        {5, 13, true, "W5"},
        {245, 14, false, "W117"},
        // 18 and 19 are no diverters
        {130, 18, false, "S130"},
        {130, 19, false, "S130"},
        // T and R types
        {7, 35, false, "T7"},
        {7, 36, false, "T7"},
        {7, 37, false, "T7"},
        {7, 39, false, "T7"},
        {245, 39, false, "T245"},
        {9, 38, false, "R9"},
        {9, 48, false, "R9"},
        {9, 50, false, "R9"},
        {130, 50, true, "R130"},
        // every other type: S, or Eth above 240
        {12, 1, false, "S12"},
        {12, 0, false, "S12"},
        {12, 20, false, "S12"},
        {130, 20, false, "S130"},
        {240 + 5, 20, false, "Eth5"},
        {241, 1, false, "Eth1"},
        {249, 49, false, "Eth9"},
        {12, 40, false, "S12"},
        {12, 254, false, "S12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.n) << " typ " << int(c.typ) << " fadr " << c.fadr);
        EXPECT_EQ(TQZ3xBasic::shortdevstring(c.n, c.typ, c.fadr), S(c.name));
    }
}

TEST(DeviceNames, EthernetInterfacesWithoutType) {
    // The range stops at 249 because 250 already has a fixed name of its own. The digit is the
    // number less 240, so 241 gives Eth1 and 249 gives Eth9.
    for (int n = 241; n <= 249; ++n)
        EXPECT_EQ(TQZ3xBasic::shortdevstring(std::uint8_t(n), 255, false),
                  QStringLiteral("Eth%1").arg(n - 240));
}

// --- medium names ---

TEST(DeviceNames, MediumNames) {
    // The arguments of device are cc, zone, number, type and fadr. The spaces in the expected
    // names count: zone 0 leaves a leading space where "Z3 " would stand, and CM carries two
    // trailing ones. Number 255 gives NC whatever the zone. Type 1 shows the letter D here, while
    // the short name for the same type is S.
    const struct {
        qzdevice dev;
        const char* name;
    } cases[] = {
        {device(0, 0, 7, 0), "Bldg7"},
        {device(0, 2, 7, 20), "Kavlo"},
        {device(0, 0, 0, 3), "Kavlo"},
        {device(2, 0, 0, 3), "CC2"},
        {device(2, 0, 12, 38), " R12"},
        {device(1, 3, 255, 20), "NC"},
        {device(0, 0, 255, 0), "NC"},
        {device(1, 3, 130, 12), "Z3 W2"},
        {device(1, 3, 130, 12, 1), "Z3 W130"},
        {device(1, 3, 12, 20), "Z3 S12"},
        {device(1, 3, 12, 1), "Z3 D12"},
        {device(1, 3, 12, 10), "Z3 B12"},
        {device(1, 3, 12, 36), "Z3 T12"},
        {device(1, 3, 12, 48), "Z3 R12"},
        {device(1, 3, 12, 255), "Z3 S12"},  // the letter table: 255 is no diverter code
        {device(1, 3, 130, 255), "Z3 S130"},
        {device(1, 5, 254, 4), "Z5 Root"},
        {device(1, 5, 253, 20), "Z5 CM  "},
        {device(1, 0, 254, 4), " Root"},
        {device(1, 0, 253, 20), " CM  "},
        {device(1, 200, 245, 20), "Z200 S245"},  // no Eth rule in the medium names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TQZ3xBasic::meddevstring(c.dev), S(c.name));
    }
}

// --- controller types ---

TEST(DeviceTypes, StationTypes) {
    // The codes 0 to 33 are listed one by one because the results follow no formula that could
    // replace the table.
    const int table[][2] = {{0, 23},  {1, 41},  {2, 40},  {3, 21},  {4, 20},  {5, 33},  {6, 27},
                            {7, 28},  {8, 26},  {9, 37},  {10, 29}, {11, 30}, {12, 45}, {13, 22},
                            {14, 44}, {15, 32}, {16, 42}, {17, 43}, {18, 24}, {19, 25}, {20, 46},
                            {21, 38}, {22, 34}, {23, 36}, {24, 35}, {25, 39}, {26, 10}, {27, 47},
                            {28, 48}, {29, 49}, {30, 50}, {31, 51}, {32, 52}, {33, 53}};
    for (const auto& row : table) EXPECT_EQ(TQZ3xBasic::statCCTyp2QZTyp(row[0]), row[1]) << row[0];
    // Codes outside the table must give -1 and not be cut to a byte first: 256 cut to eight bits
    // would be 0 and would wrongly return 23.
    for (int t : {34, 35, 255, 256, -1, INT_MIN, INT_MAX}) EXPECT_EQ(TQZ3xBasic::statCCTyp2QZTyp(t), -1) << t;
}

TEST(DeviceTypes, DiverterTypes) {
    // Only 0, 1 and 2 are known. The input 12 is itself the result for 0, so this row shows that a
    // code already converted is not passed through.
    const int table[][2] = {{0, 12}, {1, 13}, {2, 11}, {3, -1}, {-1, -1}, {12, -1}, {INT_MIN, -1}};
    for (const auto& row : table) EXPECT_EQ(TQZ3xBasic::weicheCCTyp2QZTyp(row[0]), row[1]) << row[0];
}

// --- status readers ---

namespace {

// A status file of `count` records of `size` bytes; record i holds its own address i and bytes
// derived from it, except where `foreign` puts another address into the record.
QByteArray statusFile(int count, int size, int foreign = -1) {
    // Every byte a record holds depends on its number, so a read from the wrong place shows. Byte
    // k of record i is (i * 7 + k) & 0xFF: byte 3 of record 3 is 24, and the same byte of record 4
    // is 31.
    QByteArray b(qsizetype(count) * size, '\0');
    for (int i = 0; i < count; ++i) {
        char* r = b.data() + qsizetype(i) * size;
        // The foreign record carries the address of its successor, for example 10 in record 9,
        // while its position in the file stays right.
        const std::uint16_t own = std::uint16_t(i == foreign ? i + 1 : i);
        std::memcpy(r, &own, 2);
        for (int k = 2; k < size; ++k) r[k] = char((i * 7 + k) & 0xFF);
    }
    return b;
}

class Basic : public TQZ3xBasic {};

}  // namespace

TEST(StatusReaders, RecordAtItsAddress) {
    TempDir tmp;
    const QByteArray file = statusFile(0x0400, 472);
    tmp.write(QStringLiteral("QZ20Status.qzw"), file);
    Basic b;
    b.setdbdir(tmp.path());

    qzstatus rec{};
    // index is input and output at once: it names the record to read, and the read then overwrites
    // it with the address stored in the file. Here 0x0305 is 773, and 773 * 472 = 364,856.
    rec.index = 0x0305;
    ASSERT_EQ(b.readstatus(rec), 0);
    // bytes 364,856 .. 365,327 of the file
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec), file.mid(364856, 472));
    EXPECT_EQ(rec.index, 0x0305);

    rec = {};
    rec.index = 0;
    EXPECT_EQ(b.readstatus(rec), 0);
    rec.index = 0x03FF;  // the last whole record
    EXPECT_EQ(b.readstatus(rec), 0);
}

TEST(StatusReaders, ResultCodes) {
    TempDir tmp;
    Basic b;
    b.setdbdir(tmp.path());
    // The codes keep two failures apart: 3 means there is no file to open, 5 means the file has no
    // whole record with that address at its place. In a zeroed file address 7 fails, because the
    // stored address is 0, while address 0 succeeds, because 0 matches.
    const struct {
        const char* what;
        bool exists;
        QByteArray bytes;
        std::uint16_t address;
        int result;
    } cases[] = {
        {"no file", false, {}, 5, 3},
        {"empty file", true, {}, 0, 5},
        {"beyond the end", true, statusFile(16, 472), 16, 5},
        {"far beyond the end", true, statusFile(16, 472), 0xFFFF, 5},
        {"last record cut short", true, statusFile(16, 472).left(16 * 472 - 1), 15, 5},
        {"record of another address", true, statusFile(16, 472, 9), 9, 5},
        {"never written record (all zero)", true, QByteArray(16 * 472, '\0'), 7, 5},
        {"address 0 in a zeroed file", true, QByteArray(16 * 472, '\0'), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same object serves all cases, so the file is removed before each one; otherwise the
        // bytes of the previous case could answer for "no file".
        QFile::remove(tmp.file(QStringLiteral("QZ20Status.qzw")));
        if (c.exists) tmp.write(QStringLiteral("QZ20Status.qzw"), c.bytes);
        qzstatus rec{};
        rec.index = c.address;
        EXPECT_EQ(b.readstatus(rec), c.result);
    }
}

// The file stays open between reads; a file that a server start replaced or deleted is seen at the
// next read.
TEST(StatusReaders, ReplacedFileIsReadAnew) {
    TempDir tmp;
    tmp.write(QStringLiteral("QZ20Status.qzw"), statusFile(16, 472));
    Basic b;
    b.setdbdir(tmp.path());
    qzstatus rec{};
    rec.index = 3;
    ASSERT_EQ(b.readstatus(rec), 0);
    // For record 3 this byte is 3 * 7 + 3 = 24, or 0x18. The replacement file holds its complement
    // 0xE7 at the same place, so old and new bytes cannot be confused.
    const std::uint8_t before = rec.status;
    QByteArray next = statusFile(16, 472);
    next[3 * 472 + 3] = char(before ^ 0xFF);
    const QString staged = tmp.write(QStringLiteral("staged"), next);
    // A rename puts a new file under the name, while a handle opened earlier still refers to the
    // old one. The reader must notice this to return the new byte.
    ASSERT_TRUE(kavlo::files::renameFile(staged, tmp.file(QStringLiteral("QZ20Status.qzw"))));
    rec.index = 3;
    ASSERT_EQ(b.readstatus(rec), 0);
    EXPECT_EQ(rec.status, std::uint8_t(before ^ 0xFF));
    const QString shorter = tmp.write(QStringLiteral("staged"), statusFile(8, 472));
    ASSERT_TRUE(kavlo::files::renameFile(shorter, tmp.file(QStringLiteral("QZ20Status.qzw"))));
    // The new file has 8 records, so address 12 lies past its end. The file before it had 16 and
    // would still have answered with 0.
    rec.index = 12;
    EXPECT_EQ(b.readstatus(rec), 5);
    QFile::remove(tmp.file(QStringLiteral("QZ20Status.qzw")));
    // Address 3 was present in the last file, so only noticing the deletion leads to code 3.
    rec.index = 3;
    EXPECT_EQ(b.readstatus(rec), 3) << "a deleted file";
    // Written in place (as a server start recreates it): the open handle sees the new bytes.
    tmp.write(QStringLiteral("QZ20Status.qzw"), statusFile(16, 472));
    rec.index = 3;
    ASSERT_EQ(b.readstatus(rec), 0);
}

TEST(StatusReaders, SecondFile) {
    TempDir tmp;
    // Record 0x0201 holds the address 0x0202 and must be refused. Records here are 256 bytes long,
    // so 0x0305 starts at 773 * 256 = 197,888.
    const QByteArray file = statusFile(0x0400, 256, 0x0201);
    tmp.write(QStringLiteral("QZ20Status2.qzw"), file);
    Basic b;
    b.setdbdir(tmp.path());

    qzstatus2 rec{};
    rec.index = 0x0305;
    ASSERT_EQ(b.readstatus2(rec), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec), file.mid(0x0305 * 256, 256));
    rec.index = 0x0201;
    EXPECT_EQ(b.readstatus2(rec), 5);
    // The file has 0x0400 records, numbered from 0, so this is the first address past the end.
    rec.index = 0x0400;
    EXPECT_EQ(b.readstatus2(rec), 5);

    // The first file is another file: it is missing here.
    qzstatus first{};
    first.index = 0x0305;
    EXPECT_EQ(b.readstatus(first), 3);
}

TEST(StatusReaders, NoDataFolder) {
    TempDir tmp;
    tmp.write(QStringLiteral("QZ20Status.qzw"), statusFile(4, 472));
    // A readable file lies in the temporary folder all along, but none of these settings points
    // there. An unset folder, a relative name and a missing path all end in code 3.
    for (const QString& dir : {QString(), QStringLiteral("none"), tmp.file(QStringLiteral("missing/"))}) {
        SCOPED_TRACE(dir.toStdString());
        Basic b;
        b.setdbdir(dir);
        qzstatus rec{};
        rec.index = 1;
        EXPECT_EQ(b.readstatus(rec), 3);
    }
}

// --- times ---

TEST(Times, TimecheckBounds) {
    const TDateTime now = kavlo::encodeDateTime(2024, 5, 17, 13, 45, 30);
    ClockPin pin(now);
    // Times count in days, so one second is 1 / 86400. It is the smallest step used here to cross
    // the upper bound.
    const TDateTime second = 1.0 / 86400.0;
    // Both bounds belong to the valid range: now + 2.0 and 36525.001 pass. NaN compares false with
    // everything, so it fails only if a time has to pass the comparisons to be accepted.
    const struct {
        TDateTime t;
        bool ok;
    } cases[] = {
        {now, true},
        {now + 2.0, true},
        {now + 2.0 + second, false},
        {36525.001, true},
        {36525.0009, false},
        {36525.0005, false},
        {36525.0, false},
        {0.0, false},
        {-1.0, false},
        // TQZFE's bound (2007) is not this one
        {39083.0, true},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
    };
    // std::fixed keeps enough digits in a failure message: by default the stream would print now
    // and now plus one second both as 45429.6.
    for (const auto& c : cases) EXPECT_EQ(TQZ3xBasic::timecheck(c.t), c.ok) << std::fixed << c.t;
}

TEST(Times, ZeitstrWithDayOffset) {
    const TDateTime now = kavlo::encodeDateTime(2024, 5, 17, 13, 45, 30);
    ClockPin pin(now);
    Basic b;
    const QString dash = QStringLiteral("---");

    // Without an offset this time lies below the lower bound of 36525.001, and a time that fails
    // the check is shown as dashes.
    EXPECT_EQ(b.zeitstr(36525.0005), dash);
    EXPECT_EQ(b.setmessezeitoffset(1), 1);
    // The offset is added before the check: 36525.0005 + 1 = 36526.0005 is in range. The fraction
    // 0.0005 of a day is 43.2 seconds.
    const QString shown = b.zeitstr(36525.0005);
    // Day 36526 is 1 January 2000, so the earliest time 36525.001 lies on 31 December 1999.
    EXPECT_EQ(shown, kavlo::datetimetostr(kavlo::encodeDateTime(2000, 1, 1, 0, 0, 43, 200)));
    EXPECT_TRUE(shown.contains(QStringLiteral("00:00:43"))) << shown.toStdString();

    // The offset moves the upper bound too: now + 1 day + offset 1 is still within now + 2 days.
    EXPECT_NE(b.zeitstr(now + 1.0), dash);
    // Here the sum is now + 2.5 days, half a day past the upper bound.
    EXPECT_EQ(b.zeitstr(now + 1.5), dash);
    EXPECT_EQ(b.setmessezeitoffset(-3), -3);
    // A negative offset moves times back into range: now + 4 - 3 is now + 1. In the same way
    // 36527.0005 drops to 36524.0005 and falls below the lower bound.
    EXPECT_NE(b.zeitstr(now + 4.0), dash);
    EXPECT_EQ(b.zeitstr(36527.0005), dash);

    // A whole day shows the date alone.
    b.setmessezeitoffset(0);
    const QString day = b.zeitstr(kavlo::encodeDateTime(2020, 2, 29));
    EXPECT_EQ(day, kavlo::datetimetostr(kavlo::encodeDateTime(2020, 2, 29)));
    EXPECT_FALSE(day.contains(QLatin1Char(':'))) << day.toStdString();
    EXPECT_EQ(b.zeitstr(std::numeric_limits<double>::quiet_NaN()), dash);
}

TEST(Times, OffsetBelongsToTheObject) {
    ClockPin pin(kavlo::encodeDateTime(2024, 5, 17));
    Basic a, b;
    // Only a gets an offset. The same time then passes in a and fails in b, so the offset is not
    // shared between objects.
    a.setmessezeitoffset(1);
    EXPECT_NE(a.zeitstr(36525.0005), QStringLiteral("---"));
    EXPECT_EQ(b.zeitstr(36525.0005), QStringLiteral("---"));
}
