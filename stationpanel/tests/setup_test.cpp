// The panel's users and devices table over small setup files: the device index rules (type, end,
// 1023 entries, a doubled address) and the destination names of the users read.

#include <gtest/gtest.h>

#include "stationpanel/QZ20QZFE.h"
#include "stationpanel/QZ20Setup.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

using kavlo::panel::TFormIni;
using kavlo::panel::TQZFE;
using kavlo::panel::TSetup;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// The number is padded with zeros to four digits: dev(1, "CC1") gives the line Dev0001=CC1.
QString dev(int n, const QString& section) {
    return QStringLiteral("Dev%1=%2\r\n").arg(n, 4, 10, QLatin1Char('0')).arg(section);
}

// The address is written in decimal, so 0x0105 goes out as devnr=261.
QString devsection(const QString& name, int typ, int devnr) {
    return QStringLiteral("[%1]\r\ntyp=%2\r\ndevnr=%3\r\n").arg(name).arg(typ).arg(devnr);
}

// Both places of %1 take n. The arg calls are chained, so a name must not hold a marker such as
// %1: the last call would fill that one instead of %4.
QString usersection(int n, int dest, const QString& name, bool valid = true) {
    return QStringLiteral("[user%1]\r\nusrnr=%1\r\ndest=%2\r\nname=%3\r\nvalid=%4\r\n")
        .arg(n)
        .arg(dest)
        .arg(name)
        .arg(valid ? QStringLiteral("True") : QStringLiteral("False"));
}

class Table : public ::testing::Test {
protected:
    void SetUp() override { EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public"))); }
    void load(const QString& text) {
        data = tmp.mkdir(QStringLiteral("data"));
        tmp.write(QStringLiteral("data/QZ2XSystemSetup.qzw"), text.toUtf8());
        // The file has to be on disk and init has to be given its folder before loadsetup fills
        // the tables.
        fe.init(data, 0);
        setup.loadsetup();
    }
    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    QString data;
    // Members are constructed in the order they are declared, and fe is built from ini and setup
    // from fe, so these three must keep their order.
    TFormIni ini;
    TQZFE fe{ini};
    TSetup setup{fe};
};

}  // namespace

// Of the sections before End only S1 (type 11) and S2 (type 12) get in, as entries 1 and 2. Both
// have address 0x0105, so the lookup by address gives 2, the later one.
TEST_F(Table, DevicesAboveType10AreEnteredAndTheLaterOfOneAddressWins) {
    QString text = QStringLiteral("[DeviceIndex]\r\n") + dev(1, QStringLiteral("CC1")) + dev(2, QStringLiteral("Z1")) +
                   dev(3, QStringLiteral("S1")) + dev(4, QStringLiteral("W1")) + dev(5, QStringLiteral("S2")) +
                   dev(6, QStringLiteral("End")) + dev(7, QStringLiteral("S3"));
    text += devsection(QStringLiteral("CC1"), 3, 0) + devsection(QStringLiteral("Z1"), 4, 0x0100) +
            devsection(QStringLiteral("S1"), 11, 0x0105) + devsection(QStringLiteral("W1"), 10, 0x0106) +
            devsection(QStringLiteral("S2"), 12, 0x0105) + devsection(QStringLiteral("S3"), 11, 0x0107);
    load(text);
    EXPECT_EQ(setup.devicecount(), 2);
    EXPECT_EQ(setup.deviceentry(0x0105), 2);
    EXPECT_EQ(setup.getdevice(2).typ, 12);
    // The earlier device keeps its entry and its address; only the lookup passes it over.
    EXPECT_EQ(setup.getdevice(1).devnr, 0x0105);
    EXPECT_EQ(setup.deviceentry(0x0106), 0);  // type 10
    EXPECT_EQ(setup.deviceentry(0x0100), 0);  // the zone
    EXPECT_EQ(setup.deviceentry(0x0107), 0);  // behind End
    // Entry 0 is what a failed lookup returns, and it can be read like the others: its address is
    // 0.
    EXPECT_EQ(setup.getdevice(0).devnr, 0);
}

TEST_F(Table, AnIndexWithoutEndStopsAfter1023Entries) {
    QString text = QStringLiteral("[DeviceIndex]\r\n");
    for (int n = 1; n <= 1030; ++n) text += dev(n, QStringLiteral("S%1").arg(n));
    // Device n gets address n and a type above 10, so address and entry number agree up to the
    // limit: 1023 is found as entry 1023, and 1024 gives 0.
    for (int n = 1; n <= 1030; ++n) text += devsection(QStringLiteral("S%1").arg(n), 11, n);
    load(text);
    EXPECT_EQ(setup.devicecount(), 1023);
    EXPECT_EQ(setup.deviceentry(1023), 1023);
    EXPECT_EQ(setup.deviceentry(1024), 0);
}

TEST_F(Table, DestinationNamesComeFromTheLeadingValidUsers) {
    load(usersection(0, 0x10, QStringLiteral("Ward <b>A</b>")) + usersection(1, 0x11, QStringLiteral("Lab")) +
         usersection(2, 0x12, QStringLiteral("Old"), false) + usersection(3, 0x13, QStringLiteral("Behind the gap")));
    // Users 0 and 1 count; user 2 is invalid and ends the reading.
    EXPECT_EQ(setup.getusercount(), 2);
    const struct {
        std::uint32_t dest;
        QString name;
    } cases[] = {
        {0x10, QStringLiteral("Ward <b>A</b>")},
        {0x11, QStringLiteral("Lab")},
        {0x12, QStringLiteral("Old")},  // the first invalid entry still names its destination
        {0x13, QStringLiteral("#13")},  // behind the first invalid entry
        {0xABC, QStringLiteral("#ABC")},
    };
    // A failing case prints its destination in decimal, 0x12 as 18.
    for (const auto& c : cases) EXPECT_EQ(setup.getdestname(c.dest), c.name) << c.dest;
    // Section user3 says valid=True, but it was not read, so its entry still has the empty
    // defaults.
    EXPECT_FALSE(setup.getuser(3).valid);
    EXPECT_EQ(setup.getuser(3).name, QString());
}

// This test does not use load, because that would write the file.
TEST_F(Table, MissingSetupFileLeavesBothTablesEmpty) {
    fe.init(tmp.mkdir(QStringLiteral("empty")), 0);
    setup.loadsetup();
    EXPECT_EQ(setup.devicecount(), 0);
    EXPECT_EQ(setup.getusercount(), 0);
    EXPECT_EQ(setup.getdestname(0x10), QStringLiteral("#10"));
}
