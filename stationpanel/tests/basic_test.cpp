// The 2.x base component and the panel's text functions.

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "shared/QZ30Language.h"
#include "stationpanel/QZ20QZBasicObj.h"
#include "stationpanel/QZ20allgFunkt.h"
#include "testing/EnvGuard.h"
#include "testing/LanguageFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// The tests steer setdbdir through PUBLIC and ALLUSERSPROFILE, mostly pointing them into a
// temporary folder, so that the local folder is made there and not in the machine's shared one.
class LocalFolder : public ::testing::Test {
protected:
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE", "HOME", "XDG_DATA_HOME"};
    TempDir tmp;
};

}  // namespace

// The three folders are filled by setdbdir, not by the constructor, so a caller that asks too
// early gets empty strings.
TEST_F(LocalFolder, BeforeSetdbdirEverythingIsEmpty) {
    TQZBasic b;
    const qzdirectorys d = b.getqzdir();
    EXPECT_TRUE(d.homedir.isEmpty() && d.inidir.isEmpty() && d.datadir.isEmpty());
}

TEST_F(LocalFolder, PublicGivesQuorvelKavlo2x) {
    EnvGuard::set("PUBLIC", tmp.path());
    TQZBasic b;
    EXPECT_TRUE(b.setdbdir(QStringLiteral("/data/one/")));
    const qzdirectorys d = b.getqzdir();
    // The local folder is the base plus a maker level plus a product level, with a closing slash.
    // The temporary folder starts without them, so setdbdir must have made both.
    EXPECT_EQ(d.inidir, tmp.path() + QStringLiteral("Quorvel/Kavlo2x/"));
    EXPECT_TRUE(files::folderExists(d.inidir));
    EXPECT_EQ(d.homedir, programFolder());
    EXPECT_EQ(d.datadir, QStringLiteral("/data/one/"));
    // The last data folder wins; the other two stay.
    EXPECT_TRUE(b.setdbdir(QStringLiteral("/data/two/")));
    EXPECT_EQ(b.getqzdir().datadir, QStringLiteral("/data/two/"));
    EXPECT_EQ(b.getqzdir().inidir, d.inidir);
    EXPECT_EQ(b.getqzdir().homedir, d.homedir);
}

// A variable that is set but empty counts as no base. The empty data folder does not make setdbdir
// fail: its result tells about the local folder.
TEST_F(LocalFolder, EmptyPublicFallsBackToAllUsersProfile) {
    EnvGuard::set("PUBLIC", QString());
    EnvGuard::set("ALLUSERSPROFILE", tmp.mkdir(QStringLiteral("all")));
    TQZBasic b;
    EXPECT_TRUE(b.setdbdir(QString()));
    EXPECT_EQ(b.localdir(), tmp.path() + QStringLiteral("all/Quorvel/Kavlo2x/"));
}

// A base that does not exist is not created. The path is still composed, with the missing slash
// added, so localdir() can name a folder that is not there; only the false result tells.
TEST_F(LocalFolder, MissingBaseSkipsTheMakerLevelAndFails) {
    const QString base = tmp.path() + QStringLiteral("missing");
    EnvGuard::set("PUBLIC", base);
    TQZBasic b;
    EXPECT_FALSE(b.setdbdir(QString()));
    EXPECT_EQ(b.localdir(), base + QStringLiteral("/Kavlo2x/"));
    EXPECT_FALSE(files::folderExists(base));
}

TEST_F(LocalFolder, NoBaseAtAllLeavesTheLocalFolderEmpty) {
    // Both empty and no platform default: never "/Kavlo2x/" at the root.
    EnvGuard::set("PUBLIC", QString());
    EnvGuard::set("ALLUSERSPROFILE", QString());
    TQZBasic b;
    EXPECT_FALSE(b.setdbdir(QStringLiteral("/data/")));
    EXPECT_TRUE(b.localdir().isEmpty());
    EXPECT_FALSE(files::folderExists(QStringLiteral("/Kavlo2x")));
}

// The high byte of devnr is the zone and the low byte the device: 0x0305 gives Z3 and 5. Low bytes
// from 0x80 count anew, so 0x8C = 128 + 12 reads W12. For typ 39 oben switches between T and S,
// while cc 0 gives building or general names without a zone.
TEST(TQZBasic, MeddevstringTable) {
    struct Case {
        std::uint16_t devnr;
        std::uint8_t cc, typ, oben;
        const char* text;
    } cases[] = {
        {0x0000, 0, 1, 0, "Kavlo"},    {0x0005, 0, 1, 0, "Bldg5"},    {0x0000, 2, 1, 0, "CC2"},
        {0x00FD, 1, 1, 0, " GU  "},    {0x0305, 1, 39, 0, "Z3 T5"},   {0x0305, 1, 39, 1, "Z3 S5"},
        {0x038C, 1, 1, 0, "Z3 W12"},   {0x0305, 1, 1, 0, "Z3 S5"},    {0x02FE, 1, 1, 0, "Z2 Root"},
        {0x03FF, 0, 1, 0, "NC"},       {0x0324, 1, 35, 1, "Z3 T36"},  {0x03FD, 1, 1, 0, "Z3 GU  "},
        {0x0380, 0, 1, 0, "Kavlo"},
    };
    for (const Case& c : cases) {
        panel::qzdevice d;
        // Clears the fields the table does not set, so the text depends on the four given values
        // alone.
        std::memset(&d, 0, sizeof d);
        d.devnr = c.devnr;
        d.cc = c.cc;
        d.typ = c.typ;
        d.oben = c.oben;
        EXPECT_EQ(TQZBasic::meddevstring(d), QString::fromLatin1(c.text)) << std::hex << c.devnr;
    }
}

// The last number counts steps of three minutes within the day: 12:00 is minute 720, and 720 / 3 =
// 240. Adding 180 seconds therefore gives 241. The fixed UTC zone keeps noon at noon on every
// machine.
TEST(TQZBasic, VersionFollowsTheExecutablesModificationTime) {
    kavlo::testing::TzGuard tz("UTC");
    TempDir tmp;
    const QString copy = tmp.file(QStringLiteral("panel"));
    // A copy, so that the running test program keeps its own modification time.
    ASSERT_TRUE(files::copyFile(executablePath(), copy, false));
    // 2019-09-15 12:00 local, set through utimensat.
    const std::int64_t unix = toUnixTime(encodeDateTime(2019, 9, 15, 12, 0));
    const timespec times[2] = {{unix, 0}, {unix, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
    EXPECT_EQ(TQZBasic::versionof(copy), QStringLiteral("V 2.14.1.4642/240"));
    const timespec later[2] = {{unix + 180, 0}, {unix + 180, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), later, 0), 0);
    EXPECT_EQ(TQZBasic::versionof(copy), QStringLiteral("V 2.14.1.4642/241"));
    // The running program's time differs from build to build, so only the fixed start can be
    // compared.
    EXPECT_TRUE(TQZBasic().getversion().startsWith(QStringLiteral("V 2.14.1.")));
}

TEST(TQZBasic, StatusReadersOnASparseFile) {
    TempDir tmp;
    const QString path = tmp.file(QStringLiteral("QZ20Status.qzw"));
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        // Room for a record of 472 bytes for each 16-bit index. Nothing is written, so the gaps
        // read as zeros.
        ASSERT_EQ(::ftruncate(fd, off_t(65536) * 472), 0);
        qzstatus rec{};
        rec.index = 7;
        rec.status = 0x81;
        // A record lies at index * 472, so index 7 starts at byte 3304.
        ASSERT_EQ(::pwrite(fd, &rec, sizeof rec, off_t(7) * 472), ssize_t(sizeof rec));
        ::close(fd);
    }
    TQZBasic b;
    b.setdbdir(tmp.path());
    // The index is the input: it picks the record, and the index stored there must match it. That
    // is why the zeros pass for index 0 but give 5 for index 8.
    qzstatus r{};
    r.index = 0;
    EXPECT_EQ(b.readstatus(r), 0);  // record 0 holds index 0 (zeros)
    r.index = 7;
    EXPECT_EQ(b.readstatus(r), 0);
    EXPECT_EQ(r.status, 0x81);
    r.index = 8;
    EXPECT_EQ(b.readstatus(r), 5);  // the sparse record holds index 0
    {
        // Leaves 100 records, 47200 bytes; index 200 would start at byte 94400.
        QFile f(path);
        ASSERT_TRUE(f.resize(qint64(100) * 472));
    }
    r.index = 200;
    EXPECT_EQ(b.readstatus(r), 5);  // beyond the end
    qzstatus2 r2{};
    EXPECT_EQ(b.readstatus2(r2), 3);  // no second status file
    // No data folder: nothing is opened in the current folder.
    TQZBasic none;
    EXPECT_EQ(none.readstatus(r), 3);
}

// The width of inttostr_def is a minimum: 7 is filled up to four digits, 123456 is not cut.
TEST(TQZ20Fkts, Conversions) {
    EXPECT_EQ(TQZ20Fkts::inttostr_def(7, 4), QStringLiteral("0007"));
    EXPECT_EQ(TQZ20Fkts::inttostr_def(123456, 4), QStringLiteral("123456"));
    EXPECT_EQ(TQZ20Fkts::utf2uni(QByteArray("\xC3\xA4")), QString(QChar(0xE4)));
    // Three bytes carry 4, 6 and 6 bits: 0x4, 0x38 and 0x2D join to 0x4E2D.
    EXPECT_EQ(TQZ20Fkts::utf2uni(QByteArray("\xE4\xB8\xAD")), QString(QChar(0x4E2D)));
    // Mended: a stray byte stays itself instead of U+0000, a four-byte sequence becomes its pair
    // instead of its low 16 bits, and nothing is cut at 1,024 bytes.
    EXPECT_EQ(TQZ20Fkts::utf2uni(QByteArray("\x80")), QString(QChar(0x80)));
    EXPECT_EQ(TQZ20Fkts::utf2uni(QByteArray("\xF0\x9F\x98\x80")), QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(TQZ20Fkts::utf2uni(QByteArray(2000, 'a')).size(), 2000);
    // What the store writes comes back unchanged, surrogates and all.
    const QString text = QStringLiteral("äöüß-中国-") + QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(TQZ20Fkts::utf2uni(TQZ20Fkts::uni2utf(text)), text);
}

namespace {

// Writes a language file in which text n reads "Tn", so an expected string such as "T205" shows
// directly which text number was chosen.
class AlarmTexts : public ::testing::Test {
protected:
    void SetUp() override {
        QByteArray file;
        for (int n = 205; n <= 211; ++n)
            file += kavlo::testing::languageRecord(std::uint16_t(n), 0, QStringLiteral("State"),
                                                   QStringLiteral("T") + QString::number(n));
        tmp.write(QString::fromLatin1(TLanguage::filename), file);
        // The folder has to be known before setlanguage loads from it. TLanguage is used through
        // static calls, so the loaded texts are not tied to one fixture object.
        TLanguage::setdir(tmp.path());
        TLanguage::setlanguage(0);
        ASSERT_TRUE(TLanguage::isloaded());
    }
    // Builds a record for a device of zone 3: bits are the alarm bits, sub goes to status3 and
    // level to errorlevel.
    static qzstatus rec(std::uint8_t dev, std::uint8_t bits, std::uint8_t sub = 0, std::uint8_t level = 0) {
        qzstatus s{};
        s.index = std::uint16_t(0x0300 | dev);
        s.status = bits;
        s.status3 = sub;
        s.errorlevel = level;
        return s;
    }
    TempDir tmp;
};

}  // namespace

// Devices 0 and 254 give false and no text. Level 3 yields T210 alone, even with all bits set.
// Otherwise the masked bits add their texts: 0x81 gives T205 and T209 in red, 0x01 alone T205 in
// yellow. With mask 0x02, 0x81 leaves nothing, yet the result stays true. A status3 of 1 turns the
// text for 0x40 into T208.
TEST_F(AlarmTexts, Table) {
    struct Case {
        qzstatus s;
        std::uint8_t mask;
        bool result;
        const char* text;
        std::uint32_t colour, colour2;
    } cases[] = {
        {rec(254, 0xFF), 0xFF, false, "", TLanguage::clWhite, TLanguage::clWhite},
        {rec(0, 0xFF), 0xFF, false, "", TLanguage::clWhite, TLanguage::clWhite},
        {rec(5, 0xFF, 0, 3), 0xFF, true, "T210", TLanguage::clRed, TLanguage::clDarkRed},
        {rec(5, 0x81), 0xFF, true, "T205   T209   ", TLanguage::clRed, TLanguage::clDarkRed},
        {rec(5, 0x01), 0xFF, true, "T205   ", TLanguage::clYellow, TLanguage::clOrange},
        {rec(5, 0x62, 0), 0xFF, true, "T206   T207   T211   ", TLanguage::clWhite, TLanguage::clWhite},
        {rec(5, 0x40, 1), 0xFF, true, "T208   ", TLanguage::clWhite, TLanguage::clWhite},
        {rec(5, 0x81), 0x02, true, "", TLanguage::clWhite, TLanguage::clWhite},
        {rec(5, 0x00, 0, 1), 0xFF, true, "", TLanguage::clWhite, TLanguage::clWhite},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so an output left untouched fails the comparison, also
        // in the rows that return false.
        QString text = QStringLiteral("old");
        std::uint32_t c1 = 1, c2 = 2;
        EXPECT_EQ(TQZ20Fkts::devstatustext(c.s, c.mask, text, c1, c2), c.result) << c.text;
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_EQ(c1, c.colour) << c.text;
        EXPECT_EQ(c2, c.colour2) << c.text;
    }
}
