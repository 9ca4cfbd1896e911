/*
 * Checks how TSetup loads, looks up, changes and saves the users and devices of a setup file. The
 * usual path is that a SetupFileBuilder describes an installation, the fixture writes it into a
 * temporary folder, loadsetup reads it through a TQZFE set up on that folder, and the getters are
 * compared with the builder's entries. Some tests load several files in turn into the one m_setup,
 * so a load has to replace what the previous one left. The language texts are shared global state,
 * which the fixture loads before a test and resets after it. The expected values pin down the
 * limits of the table, its results on a miss, and its handling of gaps, duplicates and indexes out
 * of range.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::DeviceEntry;
using kavlo::testing::InstallationShape;
using kavlo::testing::SetupFileBuilder;
using kavlo::testing::TempDir;
using kavlo::testing::UserEntry;

namespace {

// The literals hold umlauts, Greek, Chinese and an emoji, so they must be decoded as UTF-8; a
// Latin-1 conversion would break the name comparisons.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// A data folder with a front end on it and a table reading through that front end.
class SetupTable : public ::testing::Test {
protected:
    // The front end must know the temporary folder before a test calls loadsetup, because the
    // table reads through m_fe.
    void SetUp() override {
        m_fe.init(m_tmp.path(), 1);
        // English texts of the shipped language file.
        TLanguage::setdir(kavlo::testing::programDir());
        // Only a language number is passed here, so the folder has to be set first.
        TLanguage::loadtexts(0);
    }
    // A test may end with another language loaded, as DestinationNames does, and the texts are
    // static, so they would otherwise reach the next test.
    void TearDown() override { TLanguage::reset(); }

    // ASSERT_TRUE returns from the function it stands in, which therefore has to return void.
    void write(const SetupFileBuilder& b) { ASSERT_TRUE(b.writeInto(m_tmp.path())); }
    void load(const SetupFileBuilder& b) {
        write(b);
        m_setup.loadsetup();
    }
    // The path that write() fills; tests use it to put in a ready-made file, to remove the file or
    // to read it back after a save.
    QString file() const { return m_tmp.file(QLatin1String(SetupFileBuilder::FileName)); }

    // The order of these members matters: m_setup refers to m_fe, which works on the folder of
    // m_tmp. Members are destroyed in reverse, so the folder outlives both users of it.
    TempDir m_tmp;
    TQZFE m_fe;
    TSetup m_setup{m_fe};
};

// Sets only the fields that the look-ups and the sort depend on; access, group and the mail fields
// keep the defaults of UserEntry.
UserEntry userEntry(int number, std::int32_t dest, int dev, const char* name, bool valid = true) {
    UserEntry u;
    u.number = number;
    u.dest = dest;
    u.dev = dev;
    u.name = S(name);
    u.valid = valid;
    return u;
}

// The fields the builder wrote, as the front end's reader gives them back.
// Packed fields are copied before gtest takes them by reference.
template <class T>
T val(T v) {
    return v;
}

// Compares field by field instead of by memory, so a failure names the field, and the trace adds
// the section it came from.
void expectDevice(const qzdevice& got, const DeviceEntry& d) {
    SCOPED_TRACE(SetupFileBuilder::sectionName(d.cc, d.zone, d.number).toStdString());
    EXPECT_EQ(val(got.devnr), d.address());
    EXPECT_EQ(val(got.cc), d.cc);
    // The table keeps only the low byte of the type, so a written 300 is expected as 300 - 256 =
    // 44.
    EXPECT_EQ(val(got.typ), d.typ & 0xFF);
    EXPECT_EQ(val(got.cctyp), d.cctyp);
    EXPECT_EQ(val(got.devbefore), d.devbefore);
    EXPECT_EQ(val(got.dir), d.dir);
    EXPECT_EQ(val(got.traffic), d.traffic);
    EXPECT_EQ(val(got.rectyp), d.rectyp);
    EXPECT_EQ(val(got.dist), d.dist);
    EXPECT_EQ(val(got.meter), d.meter);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(val(got.sendcmd[i]), d.sendcmd[std::size_t(i)]);
        EXPECT_EQ(val(got.RSBdelay[i]), d.RSBdelay[std::size_t(i)]);
        EXPECT_EQ(val(got.brakeswitch[i]), d.brakeswitch[std::size_t(i)]);
    }
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(val(got.kurzwahl[k]), d.kurzwahl[std::size_t(k)]) << "kurzwahl" << k;
    EXPECT_EQ(val(got.defkurzwahl), d.defkurzwahl);
    EXPECT_EQ(val(got.umldest), d.umldest);
    EXPECT_EQ(val(got.gruppe), d.gruppe);
    // The builder holds flags as bool while the table holds numbers, hence the explicit 1 or 0
    // here and for recfast and fadr.
    EXPECT_EQ(val(got.sendfast), d.sendfast ? 1 : 0);
    EXPECT_EQ(val(got.recfast), d.recfast ? 1 : 0);
    for (int m = 0; m < 8; ++m)
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(val(got.motpar[m][v]), d.motpar[std::size_t(m)][std::size_t(v)]);
    EXPECT_EQ(val(got.tbhsoll), d.tbhsoll);
    EXPECT_EQ(val(got.fadr), d.fadr ? 1 : 0);
    EXPECT_EQ(val(got.version), d.version);
}

void expectUser(const user& got, const UserEntry& u) {
    SCOPED_TRACE(u.number);
    EXPECT_EQ(got.usrnr, u.number);
    EXPECT_EQ(got.dest, u.dest);
    EXPECT_EQ(got.dev, u.dev);
    EXPECT_EQ(got.cc, u.cc);
    EXPECT_EQ(got.name, u.name);
    EXPECT_EQ(got.access, u.access);
    EXPECT_EQ(got.group, u.group);
    EXPECT_EQ(got.valid, u.valid ? 1 : 0);
    EXPECT_EQ(got.aktiv, u.aktiv ? 1 : 0);
    EXPECT_EQ(got.sendemail, u.sendemail);
    // An address is kept to 30 characters, and emailcut tells that something was dropped. One of
    // exactly 30 is whole, so the flag needs a size above 30.
    EXPECT_EQ(got.email, u.email.left(30));
    EXPECT_EQ(got.emailcut, u.email.size() > 30);
}

// Recognises the result of a look-up that found nothing: number, device and access 65535,
// destination -1, no name and not valid.
bool isDefaultUser(const user& u) {
    return u.usrnr == 65535 && u.dest == -1 && u.dev == 65535 && u.name.isEmpty() && u.access == 65535 &&
           u.valid == 0;
}

// Compares the whole object byte by byte, so a single field left over from earlier contents is
// enough to fail.
bool allZero(const qzdevice& d) {
    qzdevice zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&d, &zero, sizeof d) == 0;
}

}  // namespace

// --- the sample installation ---

TEST(SampleInstallation, KeptFileIsTheBuildersOutput) {
    // Guards the stored sample against drift: when the builder's output changes, the kept file has
    // to be written again or this test fails. Comparing inside EXPECT_TRUE keeps the two byte
    // arrays out of the failure message and leaves the hint readable.
    QFile kept(kavlo::testing::sampleInstallationFolder() + QLatin1String(SetupFileBuilder::FileName));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << kept.fileName().toStdString();
    EXPECT_TRUE(kept.readAll() == kavlo::testing::sampleInstallation().bytes())
        << "write the sample again with sampleInstallation().writeInto(sampleInstallationFolder())";
}

// Loads the kept file rather than fresh builder output, then uses the builder only as the list of
// expected values.
TEST_F(SetupTable, SampleInstallation) {
    ASSERT_TRUE(files::copyFile(
        kavlo::testing::sampleInstallationFolder() + QLatin1String(SetupFileBuilder::FileName), file(),
        false));
    m_setup.loadsetup();
    SetupFileBuilder sample = kavlo::testing::sampleInstallation();

    EXPECT_EQ(m_setup.getusercount(), int(sample.users().size()));
    for (const UserEntry& u : sample.users()) expectUser(m_setup.getuser(u.number), u);

    // Diverters and stations above code 10; the building (0), the blower (10) and the type-1
    // station are no devices of the table.
    int devices = 0;
    for (const DeviceEntry& d : sample.devices()) {
        qzdevice got;
        const bool listed = d.typ > 10;
        // Entries that are not listed are asked for as well, so the test also fails if the
        // building or the blower turns up as a device.
        EXPECT_EQ(m_setup.getdevice(d.address(), got), listed) << d.address();
        if (listed) {
            expectDevice(got, d);
            ++devices;
        }
    }
    EXPECT_EQ(m_setup.devicecount(), devices);

    // Names as the messenger and the grids show them.
    EXPECT_EQ(m_setup.getdestname(0x101), S("Empfang"));
    EXPECT_EQ(m_setup.getdestname(0x201), S("Station 2A – Δήμητρα Παππά"));
    EXPECT_EQ(m_setup.getdestname(0x302), S("Blutbank 🩸"));
    // No user has this destination, so the name falls back to a hash sign and the hexadecimal
    // number.
    EXPECT_EQ(m_setup.getdestname(0x999), S("#999"));
    const user intensive = m_setup.getuserbydev(0x0203);
    EXPECT_EQ(intensive.name, S("Intensiv – 王芳"));
    EXPECT_TRUE(intensive.mailallowed());
    // The long address is cut for display and never used for a mail.
    const user ward = m_setup.getuserbydest(0x201);
    // These are exactly the 30 characters that are kept; emailcut shows that the file holds a
    // longer address, and a cut address must not be mailed to.
    EXPECT_EQ(ward.email, S("dimitra.pappa@station2a.klinik"));
    EXPECT_TRUE(ward.emailcut);
    EXPECT_FALSE(ward.mailallowed());

    qzdevice pathology;
    ASSERT_TRUE(m_setup.getdevice(0x030C, pathology));
    // The high byte of an address is the zone and the low byte the number: 0x030C gives zone 3 and
    // 0x0C = 12.
    EXPECT_EQ(TQZ3xBasic::meddevstring(pathology), S("Z3 R12"));
    qzdevice diverter;
    ASSERT_TRUE(m_setup.getdevice(0x0381, diverter));
    // Diverter numbers have the top bit of the low byte set: 0x81 is 128 + 1, so the text shows W1
    // and not R129.
    EXPECT_EQ(TQZ3xBasic::meddevstring(diverter), S("Z3 W1"));
}

// --- built installations of several sizes ---

TEST_F(SetupTable, BuiltInstallations) {
    // The third and fourth values are the numbers of devices and users. The list starts with an
    // empty installation and ends at 1023 devices and 1024 users, the same limits that the tests
    // of too many entries run into.
    const InstallationShape shapes[] = {
        {1, 1, 0, 0, false, true},     {1, 1, 1, 1, false, true},        {2, 3, 30, 20, true, true},
        {4, 8, 400, 300, false, true}, {4, 8, 1023, 1024, false, false},  // the largest the file holds
    };
    for (const InstallationShape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.devices << " devices, " << shape.users << " users");
        const SetupFileBuilder b = kavlo::testing::buildInstallation(shape);
        // The same table is loaded again for each shape, so leftovers of the previous shape would
        // show up in the counts.
        load(b);
        EXPECT_EQ(m_setup.getusercount(), shape.users);
        int devices = 0;
        for (const DeviceEntry& d : b.devices()) {
            qzdevice got;
            const bool listed = d.typ > 10;  // not the type-1 stations
            // ASSERT stops at the first wrong address; with up to 1023 devices one fault in the
            // loader would otherwise flood the output.
            ASSERT_EQ(m_setup.getdevice(d.address(), got), listed) << d.address();
            if (!listed) continue;
            expectDevice(got, d);
            ++devices;
        }
        EXPECT_EQ(m_setup.devicecount(), devices);
        for (const UserEntry& u : b.users()) {
            const user byNumber = m_setup.getuser(u.number);
            expectUser(byNumber, u);
            // A destination of -1 means the user has none, so there is nothing to look up. For the
            // others the look-ups must return this very user, which holds only while no earlier
            // user has the same destination or device.
            if (u.dest != -1) {
                EXPECT_EQ(m_setup.getuserbydest(std::uint32_t(u.dest)).usrnr, u.number);
                EXPECT_EQ(m_setup.getdestname(std::uint32_t(u.dest)), u.name);
                EXPECT_EQ(m_setup.getuserbydev(std::uint16_t(u.dev)).usrnr, u.number);
            }
        }
        // Addresses without a device.
        qzdevice none;
        EXPECT_FALSE(m_setup.getdevice(0xFFFF, none));
        // A miss must also clear the caller's object, so that stale fields are not taken for a
        // device.
        EXPECT_TRUE(allZero(none));
    }
}

// --- users ---

TEST_F(SetupTable, UsersEndAtTheFirstGap) {
    // Users are read from user0 upwards until an entry is missing, is not valid or holds a number
    // other than its position. That entry is not counted. If it is merely not valid, the look-ups
    // still compare it, which is why "Zwei" is found although the count is 2.
    const struct {
        const char* what;
        bool sectionOfUser2;
        bool user2Valid;
        int user2Number;
        int count;
        const char* nameOfDest2;  // getdestname(0x22)
    } cases[] = {
        {"user 2 missing", false, false, 2, 2, "#22"},
        {"user 2 not valid: still compared", true, false, 2, 2, "Zwei"},
        {"user 2 holds another number", true, true, 7, 2, "#22"},
        {"no gap", true, true, 2, 4, "Zwei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupFileBuilder b;
        b.addUser(userEntry(0, 0x20, 0x0101, "Null"));
        b.addUser(userEntry(1, 0x21, 0x0102, "Eins"));
        if (c.sectionOfUser2) {
            b.addUser(userEntry(2, 0x22, 0x0103, "Zwei", c.user2Valid));
            if (c.user2Number != 2)
                b.setRaw(QStringLiteral("user2"), QStringLiteral("usrnr"), QString::number(c.user2Number));
        }
        b.addUser(userEntry(3, 0x23, 0x0104, "Drei"));
        load(b);
        EXPECT_EQ(m_setup.getusercount(), c.count);
        EXPECT_EQ(m_setup.getdestname(0x22), S(c.nameOfDest2));
        // A count of 4 occurs only in the case without a gap; in the others user 3 lies behind the
        // gap and its destination shows as a number.
        EXPECT_EQ(m_setup.getdestname(0x23), c.count == 4 ? S("Drei") : S("#23"));
        EXPECT_EQ(m_setup.getuserbydest(0x23).usrnr, c.count == 4 ? 3 : 65535);
        // Users after the gap are not loaded, not even for the device look-up.
        EXPECT_EQ(m_setup.getuserbydev(0x0104).usrnr, c.count == 4 ? 3 : 65535);
    }
}

// Loading a shorter list must set the entries behind it back to defaults; lowering the count alone
// could leave the old users 2 to 4 within reach of the look-ups.
TEST_F(SetupTable, ReloadForgetsUsersOfTheEarlierFile) {
    SetupFileBuilder five;
    for (int i = 0; i < 5; ++i) five.addUser(userEntry(i, 0x10 + i, 0x0100 + i, "user"));
    load(five);
    ASSERT_EQ(m_setup.getusercount(), 5);

    // The editor removed users 2 to 4.
    SetupFileBuilder two;
    for (int i = 0; i < 2; ++i) two.addUser(userEntry(i, 0x10 + i, 0x0100 + i, "user"));
    load(two);
    EXPECT_EQ(m_setup.getusercount(), 2);
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(isDefaultUser(m_setup.getuserbydev(std::uint16_t(0x0100 + i)))) << i;
        EXPECT_TRUE(isDefaultUser(m_setup.getuserbydest(std::uint32_t(0x10 + i)))) << i;
        // QString writes hexadecimal letters in lower case while the table uses upper case; the
        // values 0x12 to 0x14 have no letters, so the two agree.
        EXPECT_EQ(m_setup.getdestname(std::uint32_t(0x10 + i)), QStringLiteral("#%1").arg(0x10 + i, 0, 16))
            << i;
    }
}

// Without a file the load must leave an empty table whose look-ups still give defined results.
TEST_F(SetupTable, NoSetupFile) {
    m_setup.loadsetup();
    EXPECT_EQ(m_setup.getusercount(), 0);
    EXPECT_EQ(m_setup.devicecount(), 0);
    // 65535 is also the device of a default user, and 0xFFFFFFFF below is its destination -1 read
    // as unsigned; even these values must lead to nothing but a default user.
    for (std::uint16_t dev : {std::uint16_t(0), std::uint16_t(0x0101), std::uint16_t(65535)})
        EXPECT_TRUE(isDefaultUser(m_setup.getuserbydev(dev))) << dev;
    for (std::uint32_t dest : {0u, 0x101u, 0xFFFFFFFFu})
        EXPECT_TRUE(isDefaultUser(m_setup.getuserbydest(dest))) << dest;
    EXPECT_EQ(m_setup.getdestname(0), S("#0"));
    EXPECT_EQ(m_setup.getdestname(0xFFFFFFFF), S("#FFFFFFFF"));
    qzdevice d;
    // Filled with a pattern first, so the zero check proves that getdevice cleared the object and
    // that it was not zero by chance.
    std::memset(&d, 0x55, sizeof d);
    EXPECT_FALSE(m_setup.getdevice(0, d));
    EXPECT_TRUE(allZero(d));
    EXPECT_TRUE(isDefaultUser(m_setup.finduser(m_fe.defaultuser(3))));

    // A table made before the program's front end exists behaves the same.
    TQZFE* const saved = QZFE;
    // QZFE is a global pointer, so it is put back at the end. The checks in between are EXPECT and
    // not ASSERT, because an ASSERT that fails would return before the pointer is restored.
    QZFE = nullptr;
    TSetup alone;
    alone.loadsetup();
    EXPECT_EQ(alone.getusercount(), 0);
    EXPECT_EQ(alone.getdestname(0x1A2B), S("#1A2B"));
    EXPECT_TRUE(isDefaultUser(alone.getuserbydev(0x0101)));
    EXPECT_FALSE(alone.getdevice(0, d));
    // With no front end there is nowhere to save to, and the call has to report that by returning
    // false.
    EXPECT_FALSE(alone.sortsaveusers());
    QZFE = saved;
}

// A name is chosen in a fixed order: the first user with the destination, then the text of a
// special destination, then the number in upper-case hexadecimal without leading zeros.
TEST_F(SetupTable, DestinationNames) {
    SetupFileBuilder b;
    b.addUser(userEntry(0, 0x101, 0x0101, "Empfang"));
    b.addUser(userEntry(1, 0xEFF2, 0x0102, "Eigener Name"));  // a user's name wins over the special text
    b.addUser(userEntry(2, 0x101, 0x0103, "Zweiter Empfang"));
    load(b);
    const struct {
        std::uint32_t dest;
        QString name;
    } cases[] = {
        {0x101, S("Empfang")},  // the first user of a destination
        {0xEFE0, S("Special destination EFE0")},
        {0xEFF0, S("Special destination EFF0")},
        {0xEFF1, S("Special destination EFF1")},
        {0xEFF2, S("Eigener Name")},
        {0x1A2B, S("#1A2B")},
        {0xABCDEF, S("#ABCDEF")},
        {0x80000000, S("#80000000")},
        {0, S("#0")},
        {0xEFF3, S("#EFF3")},
    };
    for (const auto& c : cases) EXPECT_EQ(m_setup.getdestname(c.dest), c.name) << std::hex << c.dest;
    // The texts come from the language table by number.
    EXPECT_EQ(m_setup.getdestname(0xEFE0), TLanguage::gettext(157));
    // The text numbers do not follow the order of the addresses: EFF0 is 160 while EFF1 is 158, so
    // one cannot be computed from the other.
    EXPECT_EQ(m_setup.getdestname(0xEFF0), TLanguage::gettext(160));
    EXPECT_EQ(m_setup.getdestname(0xEFF1), TLanguage::gettext(158));
    // The table is not loaded again here, so the changed text shows that it is fetched at each
    // call and not stored with the users.
    TLanguage::loadtexts(1);
    EXPECT_EQ(m_setup.getdestname(0xEFF1), S("Sonderziel EFF1"));
}

// The table has entries 0 to 1023. The user beyond them is dropped, so its destination 0x1000 +
// 1024 = 0x1400 appears as a bare number. getuser limits its index instead of failing: 1024 and
// 5000 give entry 1023, and -1 gives entry 0.
TEST_F(SetupTable, TheUserLimit) {
    SetupFileBuilder b;
    for (int i = 0; i < 1025; ++i) b.addUser(userEntry(i, 0x1000 + i, i, "u"));  // user1024 is one too many
    load(b);
    EXPECT_EQ(m_setup.getusercount(), 1024);
    EXPECT_EQ(m_setup.getuserbydest(0x1000 + 1023).usrnr, 1023);
    EXPECT_TRUE(isDefaultUser(m_setup.getuserbydest(0x1000 + 1024)));
    EXPECT_EQ(m_setup.getdestname(0x1000 + 1024), S("#1400"));
    EXPECT_EQ(m_setup.getuser(1024).usrnr, 1023);
    EXPECT_EQ(m_setup.getuser(5000).usrnr, 1023);
    EXPECT_EQ(m_setup.getuser(-1).usrnr, 0);
}

// setuser limits the index in the same way, and the count grows to the entry plus one: 2000
// becomes entry 1023 with count 1024, -5 becomes entry 0 with count 1, and 3 gives count 4
// although entries 0 to 2 were not set.
TEST_F(SetupTable, SetUser) {
    const struct {
        int i;
        int entry;
        int count;
    } cases[] = {{2000, 1023, 1024}, {1023, 1023, 1024}, {-5, 0, 1}, {0, 0, 1}, {3, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        // A new table for each case, because the count only grows here and a case with index 2000
        // would hide the smaller ones after it.
        TSetup setup(m_fe);
        setup.loadsetup();  // no file: empty
        user u = m_fe.defaultuser(77);
        u.dest = 0x4711;
        u.name = S("Neu");
        setup.setuser(c.i, u);
        EXPECT_EQ(setup.getusercount(), c.count);
        const user got = setup.getuser(c.entry);
        // The user came in as number 77; setuser replaces that with the position, since a number
        // that differs from the position would end the list on the next load.
        EXPECT_EQ(got.usrnr, c.entry);
        EXPECT_EQ(got.dest, 0x4711);
        EXPECT_EQ(got.name, S("Neu"));
        // A smaller entry later does not lower the count.
        setup.setuser(0, u);
        EXPECT_EQ(setup.getusercount(), c.count);
    }
}

// A stored user with a real destination matches on destination and device. One without a
// destination matches on access, and then on the device if its group is 255, or on the group if
// not. The scan runs from entry 0 and stops after the first invalid entry, which is itself still
// compared.
TEST_F(SetupTable, FindUser) {
    SetupFileBuilder b;
    UserEntry u0 = userEntry(0, 0x101, 0x0101, "Empfang");
    u0.access = 10;
    u0.group = 1;
    UserEntry u1 = userEntry(1, -1, 0x0102, "Gruppe 255 an 0102");
    u1.access = 20;
    u1.group = 255;
    UserEntry u2 = userEntry(2, 0x00FFFFFF, 0x0999, "Gruppe 3");
    u2.access = 20;
    u2.group = 3;
    UserEntry u3 = userEntry(3, 0x7FFFFFFF, 0x0102, "Eigenes Ziel, hohe Bits");
    u3.access = 30;
    u3.group = 255;
    UserEntry u4 = userEntry(4, 0x202, 0x0202, "Ungültig", false);  // ends the scans, still compared
    u4.access = 40;
    u4.group = 255;
    UserEntry u5 = userEntry(5, 0x303, 0x0303, "Nach der Lücke");
    for (const UserEntry& u : {u0, u1, u2, u3, u4, u5}) b.addUser(u);
    load(b);

    // Returns the number of the stored user that was found, or 65535 for none; the 999 of the
    // question must not come back.
    const auto ask = [&](std::int32_t dest, std::uint16_t dev, std::uint16_t access, std::uint8_t group) {
        user q = m_fe.defaultuser(999);
        q.dest = dest;
        q.dev = dev;
        q.access = access;
        q.group = group;
        return m_setup.finduser(q).usrnr;
    };
    // Third case traced: entry 0 has a real destination that differs. Entry 1 has none, its access
    // 20 agrees, its group is 255 and its device 0x0102 is the one asked for, so the result is 1,
    // and the group 9 of the question plays no part.
    const struct {
        const char* what;
        std::int32_t dest;
        std::uint16_t dev, access;
        std::uint8_t group;
        int found;
    } cases[] = {
        {"same destination and device", 0x101, 0x0101, 0, 0, 0},
        {"same destination, other device", 0x101, 0x0105, 0, 0, 65535},
        {"no destination: group 255 with the same device", 0x555, 0x0102, 20, 9, 1},
        {"no destination: the same group", 0x00FFFFFF, 0x0555, 20, 3, 2},
        {"group 255 needs the same device, else the group decides", -1, 0x0999, 20, 3, 2},
        {"access differs", 0x555, 0x0102, 21, 255, 65535},
        {"low 24 bits all ones counts as no destination", 0x123, 0x0102, 30, 255, 3},
        {"the invalid entry is compared", 0x202, 0x0202, 0, 0, 4},
        {"the invalid entry by access", 0x505, 0x0202, 40, 255, 65535},  // its dest has own digits
        {"users after the invalid entry are not scanned", 0x303, 0x0303, 0, 0, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.dest, c.dev, c.access, c.group), c.found) << c.what;
}

// --- devices ---

TEST_F(SetupTable, DeviceIndexFromTheFile) {
    // Stations 1..n of zone 1, listed as given.
    const auto station = [](int n) { return SetupFileBuilder::sectionName(1, 1, std::uint8_t(n)); };
    struct Case {
        const char* what;
        std::vector<QString> list;
        std::vector<std::pair<std::uint8_t, int>> raw;  // station, typ as written (0: leave)
        std::vector<int> loaded;                        // device numbers that are in the table
        int count;
    };
    // The count follows the accepted list entries, not distinct devices, so a section listed twice
    // counts twice. A name without a section is skipped and the list goes on. The type is cut to
    // its low byte before the test for more than 10: 300 gives 44 and is loaded, 259 gives 3 and
    // is not.
    const std::vector<Case> cases = {
        {"plain", {station(1), station(2), station(3)}, {}, {1, 2, 3}, 3},
        {"a section listed twice", {station(1), station(2), station(1)}, {}, {1, 2}, 3},
        {"a name of no section", {station(1), QStringLiteral("DevCC09Z009S009"), station(3)}, {}, {1, 3}, 2},
        {"typ 300 reads as 44", {station(1), station(2)}, {{2, 300}}, {1, 2}, 2},
        {"typ 259 is a CC section by its low byte", {station(1), station(2)}, {{2, 259}}, {1}, 1},
        {"typ 10 is no device of the table", {station(1), station(2)}, {{2, 10}}, {1}, 1},
        {"typ 11 is", {station(1), station(2)}, {{2, 11}}, {1, 2}, 2},
        {"an empty list", {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupFileBuilder b;
        // The sections of the three stations exist in each case, so whatever is not loaded was
        // left out because of the list or the type.
        for (int n = 1; n <= 3; ++n) b.addStation(1, 1, std::uint8_t(n));
        b.setIndexList(c.list);
        for (auto [n, typ] : c.raw) b.setRaw(station(n), QStringLiteral("typ"), QString::number(typ));
        load(b);
        EXPECT_EQ(m_setup.devicecount(), c.count);
        for (int n = 1; n <= 3; ++n) {
            qzdevice d;
            const bool expected = std::find(c.loaded.begin(), c.loaded.end(), n) != c.loaded.end();
            EXPECT_EQ(m_setup.getdevice(std::uint16_t(0x0100 + n), d), expected) << n;
            if (expected) {
                EXPECT_EQ(val(d.devnr), 0x0100 + n);
            }
        }
    }
}

// Two ways for the list to end: the table is full, or an entry is missing.
TEST_F(SetupTable, DeviceIndexGapsAndTheLimit) {
    SetupFileBuilder b;
    // 1,030 device sections over five zones, all listed: the table keeps the first 1,023.
    std::vector<QString> list;
    for (int i = 0; i < 1030; ++i) {
        // 1030 / 206 gives zones 1 to 5 with numbers 1 to 206, so no address repeats. For i = 1029
        // the zone is 1 + 4 = 5 and the number 1 + 205 = 206.
        const std::uint8_t zone = std::uint8_t(1 + i / 206), n = std::uint8_t(1 + i % 206);
        // Both types lie above 10, so the limit alone decides which sections are kept.
        DeviceEntry& d = b.addStation(1, zone, n, n < 128 ? 20 : 12);
        list.push_back(SetupFileBuilder::sectionName(1, zone, d.number));
    }
    b.setIndexList(list);
    load(b);
    EXPECT_EQ(m_setup.devicecount(), 1023);
    qzdevice d;
    // Index 1022 is the 1023rd section and the last one that fits; 1023 is the first to be
    // dropped.
    EXPECT_TRUE(m_setup.getdevice(b.devices()[1022].address(), d));
    EXPECT_FALSE(m_setup.getdevice(b.devices()[1023].address(), d));
    EXPECT_FALSE(m_setup.getdevice(b.devices()[1029].address(), d));

    // A missing list entry ends the list; entries after it are not read.
    SetupFileBuilder gap;
    for (int n = 1; n <= 5; ++n) gap.addStation(1, 1, std::uint8_t(n));
    // The builder's own list is used here. Taking out its third entry leaves stations 1 and 2, and
    // station 4 is lost although its section and its list entry are still in the file.
    gap.removeRaw(QStringLiteral("DeviceIndex"), QStringLiteral("Dev0003"));
    load(gap);
    EXPECT_EQ(m_setup.devicecount(), 2);
    EXPECT_FALSE(m_setup.getdevice(0x0104, d));
}

// An address is made of zone and number only, so two sections that differ in cc share 0x0105. Both
// are counted, but the address leads to the one listed last.
TEST_F(SetupTable, LaterDeviceOfAnAddressWins) {
    SetupFileBuilder b;
    b.addStation(1, 1, 5).meter = 11;
    // A second section of address 0x0105 under another name (as a moved node leaves it).
    DeviceEntry other;
    other.cc = 2;
    other.zone = 1;
    other.number = 5;
    other.meter = 22;
    b.addDevice(other);
    load(b);
    EXPECT_EQ(m_setup.devicecount(), 2);
    qzdevice d;
    ASSERT_TRUE(m_setup.getdevice(0x0105, d));
    EXPECT_EQ(val(d.meter), 22);
    EXPECT_EQ(d.cc, 2);
}

// loadsetup opens the file anew, while loaddevices alone reuses what is already in memory and so
// cannot see a change on disk.
TEST_F(SetupTable, LoadDevicesReadsTheObjectOfTheLastLoad) {
    SetupFileBuilder b;
    b.addStation(1, 1, 5);
    load(b);
    // The file changes; devices alone come from the object loadusers made.
    ASSERT_TRUE(QFile::remove(file()));
    m_setup.loaddevices();
    qzdevice d;
    EXPECT_TRUE(m_setup.getdevice(0x0105, d));
    m_setup.loadsetup();
    EXPECT_FALSE(m_setup.getdevice(0x0105, d));
}

// --- the setup editor's save ---

TEST_F(SetupTable, SortSaveUsers) {
    SetupFileBuilder b;
    b.addStation(1, 1, 5);
    b.addUser(userEntry(0, 0x30, 0x0101, "Dreißig"));
    b.addUser(userEntry(1, 0x10, 0x0102, "Zehn"));
    b.addUser(userEntry(2, 0x99, 0x0199, "Gelöscht"));
    b.addUser(userEntry(3, 0x20, 0x0103, "Zwanzig"));
    // An extra key that is not set through the table; it shows later whether the save rewrites
    // whole sections or only the keys it knows.
    b.setRaw(QStringLiteral("user3"), QStringLiteral("Remark"), QStringLiteral("kept"));
    load(b);
    ASSERT_EQ(m_setup.getusercount(), 4);
    user deleted = m_setup.getuser(2);
    deleted.valid = 0;
    m_setup.setuser(2, deleted);
    user high = m_fe.defaultuser(0);
    // Read as signed this value is negative and would sort to the front.
    high.dest = std::int32_t(0x80000000u);  // unsigned order: after 0x30
    high.valid = 1;
    high.name = S("Hoch");
    // Writing entry 4 raises the count to 5; after the save it is 4 again, because the deleted
    // user no longer counts.
    m_setup.setuser(4, high);

    ASSERT_TRUE(m_setup.sortsaveusers());
    EXPECT_EQ(m_setup.getusercount(), 4);

    IniFile ini(file());
    const struct {
        const char* section;
        const char* dest;
        const char* valid;
    } expected[] = {
        {"user0", "0x00000010", "1"},
        {"user1", "0x00000020", "1"},
        {"user2", "0x00000030", "1"},
        {"user3", "0x80000000", "1"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.section);
        EXPECT_EQ(ini.readString(S(e.section), QStringLiteral("dest")), S(e.dest));
        EXPECT_EQ(ini.readString(S(e.section), QStringLiteral("valid")), S(e.valid));
        // The number in the file must equal the digits after "user" in the section name, or the
        // next load would stop at that entry.
        EXPECT_EQ(ini.readString(S(e.section), QStringLiteral("usrnr")), S(e.section).mid(4));
    }
    // The deleted user moved behind the valid ones, to an entry whose section never existed.
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("user4")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("user5")));
    // The key stays with section user3 although the user who was there has moved to position 2:
    // users move between sections, foreign keys do not.
    EXPECT_EQ(ini.readString(QStringLiteral("user3"), QStringLiteral("Remark")), S("kept"));
    EXPECT_TRUE(ini.sectionExists(SetupFileBuilder::sectionName(1, 1, 5)));

    // What another program loads now.
    TSetup reader(m_fe);
    reader.loadsetup();
    EXPECT_EQ(reader.getusercount(), 4);
    EXPECT_EQ(reader.getdestname(0x10), S("Zehn"));
    EXPECT_EQ(reader.getdestname(0x30), S("Dreißig"));
    EXPECT_EQ(reader.getuser(3).name, S("Hoch"));
    EXPECT_EQ(reader.devicecount(), 1);
}

// The sort is not stable, and the test fixes the exact order. A B C D becomes B A C D, then B D C
// A; at position 2, C and A have the same destination, so C stays, and A ends behind it although
// it came first.
TEST_F(SetupTable, SortKeepsTheFirstOfEqualDestinations) {
    SetupFileBuilder b;
    b.addUser(userEntry(0, 0x20, 1, "A"));
    b.addUser(userEntry(1, 0x10, 2, "B"));
    b.addUser(userEntry(2, 0x20, 3, "C"));
    b.addUser(userEntry(3, 0x10, 4, "D"));
    load(b);
    ASSERT_TRUE(m_setup.sortsaveusers());
    // Selection with swaps: B (first 0x10) to 0, then D (0x10) swaps with A, then A and C by position.
    QStringList names;
    for (int i = 0; i < 4; ++i) names << m_setup.getuser(i).name;
    EXPECT_EQ(names, (QStringList{S("B"), S("D"), S("C"), S("A")}));
}

// Does without the fixture because the front end needs a folder that does not exist. loadsetup
// accepts this and leaves an empty table, so the failure first shows in the result of the save.
TEST(SetupTableSave, FailedSaveIsReported) {
    TempDir tmp;
    TQZFE fe;
    fe.init(tmp.file(QStringLiteral("missing/")), 1);
    TSetup setup(fe);
    setup.loadsetup();
    user u = fe.defaultuser(0);
    u.valid = 1;
    setup.setuser(0, u);
    EXPECT_FALSE(setup.sortsaveusers());
}
