/*
 * Runs TSettings against real files in a temporary folder and compares what it loads, saves and
 * reports. A typical test writes QZ3X.ini or the shared header QZ3XSystemSetup.qzw as raw bytes,
 * lets one TSettings object read or save, and then looks at the result through a second object, an
 * IniFile or the bytes on disk. Objects in a test share nothing but those files and the process
 * environment, so a value that reaches the second object must have been stored. The role matters
 * throughout: a controller address other than "none" makes the installation a server, which
 * handles the mail keys and the header, while a viewer leaves both alone. Messages raised by the
 * objects collect in one list, which the tests clear between steps where they compare it again.
 */
#include "shared/QZ30Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "shared/QZ30Language.h"
#include "testing/Helpers.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

namespace kavlo {
using kavlo::testing::EnvGuard;

namespace {

using kavlo::testing::TempDir;
using kavlo::testing::testHelperPath;

// Marks both a controller without an address and a data folder that is not set or not usable. It
// is ordinary text, so an empty string is a different value in the comparisons below.
const QString kNone = QStringLiteral("none");

// Gives the hex form in which headline, folder and passwords may stand in the files. Going through
// the production converter keeps the expected bytes in step with what the settings code reads.
QString hexOf(const QString& s) {
    TQZ3xBasic basic;
    return QString::fromLatin1(basic.uni2hex(s));
}

// Converts to std::string because GoogleTest prints that as readable text when a comparison fails.
std::string str(const QString& s) {
    return s.toStdString();
}

// Each test is a fresh installation: PUBLIC (and so the ini folder), the window registry and a data
// folder in a temp folder. A fresh TSettings object stands for a fresh process.
class SettingsTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the guard already covers the three variables
    // before they are changed here. ALLUSERSPROFILE is removed so that the ini folder can only
    // follow from PUBLIC.
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")));
        unsetenv("ALLUSERSPROFILE");
        tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
        // Language code 4 is what a missing or unset Language key must produce. Samples use 3, so
        // a lost value cannot pass for a stored one.
        TLanguage::setcurrentcode(4);
    }
    // The current language code is set through static calls and would otherwise carry over into
    // the next test of the same process.
    void TearDown() override { TLanguage::reset(); }

    // Relies on the temp path ending in a separator, since the parts are simply joined. The folder
    // texts returned by mkdir end in one too, which is why a file name can be appended directly to
    // data.
    QString iniDir() const { return tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/"); }
    QString iniPath() const { return iniDir() + QStringLiteral("QZ3X.ini"); }

    // The hook is installed before initdirs, so anything that call reports is captured as well. It
    // holds a pointer to the fixture, so the returned object must not outlive the test.
    std::unique_ptr<TSettings> fresh() {
        auto s = std::make_unique<TSettings>();
        s->setmessagehook([this](const QString& t) { messages << t; });
        s->initdirs();
        return s;
    }
    // Takes raw bytes, line ends included, so that a test controls the exact file content, even
    // malformed values that no save would produce.
    void writeIni(const QByteArray& text) {
        tmp.write(QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"), text);
    }
    void writeData(const QString& name, const QByteArray& text) {
        tmp.write(QStringLiteral("data/") + name, text);
    }
    // Reads a stored file without going through TSettings, so that a mistake made alike in reading
    // and writing does not cancel itself out.
    static IniFile load(const QString& path) { return IniFile(path); }
    static QByteArray bytes(const QString& s) { return s.toLatin1(); }

    TempDir tmp;
    // Declared after tmp and therefore destroyed before it: the guard goes while the folders that
    // the variables name still exist.
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE", "XDG_RUNTIME_DIR"};
    QString data;
    QStringList messages;
};

// A settings record with a distinct value in every field that the files keep.
properties sample(const qzdirectorys& dirs) {
    properties p;
    p.qznr = 17;
    // Ports, protocols and debug flags follow the index, so a mix-up between sections shows up.
    // Controller 10, for example, gets port 6010, protocol 1 and debug on. Index 0 is left as
    // constructed because controllers are numbered from 1 to 254.
    for (int n = 1; n <= 254; ++n) {
        comsettings& c = p.cc[std::size_t(n)];
        c.adresse = kNone;
        c.port = std::uint16_t(6000 + n);
        c.protokoll = n % 3;
        c.debug = n % 5 == 0;
    }
    p.cc[12].adresse = QStringLiteral("192.168.7.12");
    // Has to agree with the address set just above, because loading derives this flag from the
    // address: anything other than "none" is active.
    p.cc[12].active = true;
    p.cc[254].adresse = QStringLiteral("cc254.local");
    p.cc[254].active = true;
    p.language = 3;
    // The euro sign lies outside Latin-1, so this headline comes back intact only if full UTF-16
    // units are stored.
    p.headline = QStringLiteral("Halle 3 \u20AC \u00E9");
    p.dirs = dirs;
    p.release = QStringLiteral("V 3.0.Rel15/1/2/3");
    p.smtpserver = QStringLiteral("smtp.example.test");
    p.smtpuser = QStringLiteral("user@example.test");
    p.smtppwd = QStringLiteral("s3cr3t P\u00E4ss");
    p.smtpsendemail = QStringLiteral("from@example.test");
    p.smtpsendname = QStringLiteral("Kavlo Anlage");
    p.errormailadr = QStringLiteral("to@example.test");
    p.errormailtxt = QStringLiteral("Fehler in der Anlage");
    p.pagernr = QStringLiteral("0171 555");
    p.pagermsg = QStringLiteral("Stoerung");
    p.autostart = {true, false, true};
    p.server = true;
    p.exists = true;
    p.setclock = true;
    p.setTAN = true;
    p.transparent = false;
    p.errormail = 1;
    p.errorpager = 1;
    p.smtpport = 587;
    p.swcancel = true;
    p.dovancount = true;
    p.trtimeerror = 42;
    p.modul[0] = true;
    p.modul[1] = true;
    p.modul[255] = true;
    p.outdatenbank = QStringLiteral("out.db");
    p.indatenbank = QStringLiteral("in.db");
    // Must match the number of names filled in below, since loading stops at this count.
    p.mischeranz = 3;
    p.mischer[0] = QStringLiteral("Mischer A");
    p.mischer[1] = QStringLiteral("Mischer B");
    p.mischer[2] = QStringLiteral("Mischer C");
    // Devices from index 3 up are not read back, as the count is 3. They are zeroed to equal what
    // a fresh object holds there, because expectSame compares the whole array.
    p.mischerdev = {};
    p.mischerdev[0] = 11;
    p.mischerdev[1] = 22;
    p.mischerdev[2] = 255;
    p.messeoffset = -7;
    return p;
}

// Field by field, so that a failure names the field.
void expectSame(const properties& got, const properties& want) {
    EXPECT_EQ(got.qznr, want.qznr);
    // Comparing one controller at a time lets the failure text give the index; a comparison of the
    // whole array would not say which one differs.
    for (std::size_t n = 0; n < got.cc.size(); ++n) EXPECT_EQ(got.cc[n], want.cc[n]) << "controller " << n;
    EXPECT_EQ(got.language, want.language);
    EXPECT_EQ(str(got.headline), str(want.headline));
    EXPECT_EQ(got.dirs, want.dirs);
    EXPECT_EQ(str(got.release), str(want.release));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(str(got.password[i]), str(want.password[i])) << "password " << i;
    EXPECT_EQ(str(got.smtpserver), str(want.smtpserver));
    EXPECT_EQ(str(got.smtpuser), str(want.smtpuser));
    EXPECT_EQ(got.smtppwd == want.smtppwd, true);  // never printed
    EXPECT_EQ(str(got.smtpsendemail), str(want.smtpsendemail));
    EXPECT_EQ(str(got.smtpsendname), str(want.smtpsendname));
    EXPECT_EQ(str(got.errormailadr), str(want.errormailadr));
    EXPECT_EQ(str(got.errormailtxt), str(want.errormailtxt));
    EXPECT_EQ(str(got.pagernr), str(want.pagernr));
    EXPECT_EQ(str(got.pagermsg), str(want.pagermsg));
    EXPECT_EQ(got.autostart, want.autostart);
    EXPECT_EQ(got.server, want.server);
    EXPECT_EQ(got.changeflags, want.changeflags);
    EXPECT_EQ(got.exists, want.exists);
    EXPECT_EQ(got.remote, want.remote);
    EXPECT_EQ(got.setclock, want.setclock);
    EXPECT_EQ(got.setTAN, want.setTAN);
    EXPECT_EQ(got.transparent, want.transparent);
    EXPECT_EQ(got.qz13, want.qz13);
    EXPECT_EQ(got.errormail, want.errormail);
    EXPECT_EQ(got.errorpager, want.errorpager);
    EXPECT_EQ(got.smtpport, want.smtpport);
    EXPECT_EQ(got.swcancel, want.swcancel);
    EXPECT_EQ(got.dovancount, want.dovancount);
    EXPECT_EQ(got.trtimeerror, want.trtimeerror);
    EXPECT_EQ(got.modul, want.modul);
    EXPECT_EQ(str(got.outdatenbank), str(want.outdatenbank));
    EXPECT_EQ(str(got.indatenbank), str(want.indatenbank));
    for (std::size_t i = 0; i < got.mischer.size(); ++i)
        EXPECT_EQ(str(got.mischer[i]), str(want.mischer[i])) << i;
    EXPECT_EQ(got.mischeranz, want.mischeranz);
    EXPECT_EQ(got.mischerdev, want.mischerdev);
    EXPECT_EQ(got.messeoffset, want.messeoffset);
}

// A save writes sections for unused controllers and modules too, in both roles. Controllers run
// from 1 to 254, whereas modules start at 0 and go up to 255.
void expectAllSections(const IniFile& ini) {
    for (int n = 1; n <= 254; ++n)
        EXPECT_TRUE(ini.sectionExists(QStringLiteral("CC") + QString::number(n))) << "CC" << n;
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(ini.sectionExists(QStringLiteral("modul") + QString::number(i))) << "modul" << i;
}

TEST_F(SettingsTest, NoFilesGiveTheDefaults) {
    auto s = fresh();
    properties p;
    // Loads the files first and then fills the caller's record, so no separate readsettings call
    // is needed.
    s->getproperties(p);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(p.dirs.datadir, kNone);
    EXPECT_EQ(p.dirs.inidir, iniDir());
    EXPECT_TRUE(p.dirs.homedir.endsWith(QLatin1Char('/')));
    EXPECT_FALSE(p.server);
    // This flag alone would settle the result below: with exists false and no closed dialog,
    // settingsok is false.
    EXPECT_FALSE(p.exists);
    EXPECT_FALSE(p.remote);
    EXPECT_FALSE(s->settingsok());
    EXPECT_EQ(p.language, 4);  // the language table's code
    EXPECT_EQ(p.release, QStringLiteral("3.0.0.0"));
    EXPECT_TRUE(p.transparent);
    // The data folder is "none", so no header is looked for and the field keeps its initial 0. An
    // existing folder without a header gives 15 instead, as HeaderAndDataFolder shows.
    EXPECT_EQ(p.trtimeerror, 0);  // header not read: as at process start
    EXPECT_EQ(p.smtpport, 25);    // viewer role: not read, the key's default
    for (std::size_t n = 0; n < p.cc.size(); ++n) {
        // The array also has slots outside the numbered range 1 to 254. Those keep an empty
        // address and port 0, not "none" and 6161.
        const bool used = n >= 1 && n <= 254;
        EXPECT_FALSE(p.cc[n].active) << n;
        EXPECT_EQ(p.cc[n].adresse, used ? kNone : QString()) << n;
        EXPECT_EQ(p.cc[n].port, used ? 6161 : 0) << n;
    }
    EXPECT_EQ(p.mischeranz, 0);
    // After a load the caller's copy, the saved record and the working record agree; they part
    // only when somebody edits one of them.
    EXPECT_EQ(s->saved(), p);
    EXPECT_EQ(s->current(), p);
}

TEST_F(SettingsTest, ServerRoundTrip) {
    auto writer = fresh();
    // Starts from the folders found by initdirs, so the ini and home folders equal those of the
    // second object. Only the data folder is replaced, which is what gives the header a place to
    // go.
    properties p = sample(writer->current().dirs);
    p.dirs.datadir = data;
    p.password[0] = QStringLiteral("erstes");
    p.password[2] = QStringLiteral("drittes");
    // current() hands out the live record by reference, and writesettings stores whatever it holds
    // at that moment.
    writer->current() = p;
    ASSERT_TRUE(writer->writesettings());
    EXPECT_TRUE(messages.isEmpty()) << str(messages.join(u'|'));

    auto reader = fresh();
    properties got;
    reader->getproperties(got);
    EXPECT_TRUE(messages.isEmpty()) << str(messages.join(u'|'));

    // The passwords come back as hashes of what was set.
    EXPECT_TRUE(TSettings::ispasswordhash(got.password[0]));
    EXPECT_TRUE(TSettings::checkpassword(got.password[0], QStringLiteral("erstes")));
    EXPECT_TRUE(TSettings::ispasswordhash(got.password[2]));
    EXPECT_TRUE(TSettings::checkpassword(got.password[2], QStringLiteral("drittes")));
    properties want = p;
    // Hashes are salted and cannot be predicted, so the two loaded ones are taken over as expected
    // after being checked above. The middle password was never set and must still be empty.
    want.password = {got.password[0], QString(), got.password[2]};
    expectSame(got, want);

    const IniFile ini = load(iniPath());
    expectAllSections(ini);
    // The SMTP password is kept scrambled, never in plain.
    const QString stored = ini.readString(QStringLiteral("Communication"), QStringLiteral("smtppwd"));
    // Three tag characters plus 32 UTF-16 units of four hex digits each: 3 + 32 * 4 = 131. The
    // length is the same for a short and a long password.
    EXPECT_EQ(stored.size(), 131);
    const QByteArray raw = tmp.read(QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"));
    EXPECT_FALSE(raw.contains("s3cr3t"));
    // The plain hex form must be absent too. Its first seven characters are cut off, so a match
    // does not depend on how the form begins.
    EXPECT_FALSE(raw.contains(hexOf(QStringLiteral("s3cr3t")).mid(7).toLatin1()));
    const QByteArray header = tmp.read(QStringLiteral("data/QZ3XSystemSetup.qzw"));
    EXPECT_FALSE(header.contains(hexOf(QStringLiteral("erstes")).mid(7).toLatin1()));
    EXPECT_TRUE(header.contains("trtimeerror=42"));
}

TEST_F(SettingsTest, ViewerNeitherReadsNorWritesServerKeys) {
    // No controller has an address here, which makes the reader a viewer although the file carries
    // mail and clock keys left by a server. The missing Datafolder also means that the header
    // written below is not read yet.
    writeIni(
        "[Others]\r\nsetclock=1\r\nsetTAN=1\r\nqz13=9\r\n"
        "[Communication]\r\nerrormail=1\r\nsmtpserver=mail.site\r\nsmtpport=465\r\nerrorpager=1\r\n"
        "pagernr=123\r\n");
    writeData(QStringLiteral("QZ3XSystemSetup.qzw"),
              "[Program]\r\nHeadline=Gemeinsam\r\npassword0=\r\n[Others]\r\ntrtimeerror=20\r\n");
    const QByteArray headerBefore = tmp.read(QStringLiteral("data/QZ3XSystemSetup.qzw"));

    auto s = fresh();
    // What the process holds already stays: the viewer does not read these keys.
    s->current().smtpserver = QStringLiteral("in-process");
    s->current().smtpport = 99;
    s->current().qz13 = 5;
    s->current().setclock = true;
    ASSERT_TRUE(s->readsettings());
    EXPECT_FALSE(s->current().server);
    EXPECT_EQ(s->current().smtpserver, QStringLiteral("in-process"));
    EXPECT_EQ(s->current().smtpport, 99);
    EXPECT_EQ(s->current().qz13, 5);
    // The file says 1, but the field was never read and still has its initial 0.
    EXPECT_EQ(s->current().errorpager, 0);
    // The two set flags differ from the mail fields: a viewer does not keep what it held but ends
    // up with false, whatever the file says.
    EXPECT_FALSE(s->current().setclock);
    EXPECT_FALSE(s->current().setTAN);

    // A viewer's save keeps the file's server keys and leaves the header alone.
    s->current().dirs.datadir = data;
    s->current().smtpserver = QStringLiteral("changed");
    s->current().headline = QStringLiteral("Nur hier");
    s->current().exists = true;
    ASSERT_TRUE(s->writesettings());
    const IniFile ini = load(iniPath());
    expectAllSections(ini);
    EXPECT_EQ(ini.readString(QStringLiteral("Communication"), QStringLiteral("smtpserver")),
              QStringLiteral("mail.site"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("Communication"), QStringLiteral("smtpport"), 0), 465);
    EXPECT_EQ(ini.readInteger(QStringLiteral("Others"), QStringLiteral("setclock"), 0), 1);
    EXPECT_EQ(ini.readInteger(QStringLiteral("Others"), QStringLiteral("qz13"), 0), 9);
    EXPECT_EQ(tmp.read(QStringLiteral("data/QZ3XSystemSetup.qzw")), headerBefore);

    // A new file written by a viewer has no server-only keys at all.
    QFile::remove(iniPath());
    ASSERT_TRUE(s->writesettings());
    const IniFile created = load(iniPath());
    expectAllSections(created);
    EXPECT_FALSE(created.sectionExists(QStringLiteral("Communication")));
    EXPECT_FALSE(created.valueExists(QStringLiteral("Others"), QStringLiteral("setclock")));
    EXPECT_FALSE(created.valueExists(QStringLiteral("Others"), QStringLiteral("setTAN")));

    // The headline comes from the shared header, the viewer's own is in QZ3X.ini only.
    auto reader = fresh();
    properties got;
    reader->getproperties(got);
    // The header is read after QZ3X.ini and its headline wins over the "Nur hier" stored locally.
    EXPECT_EQ(got.headline, QStringLiteral("Gemeinsam"));
    EXPECT_EQ(got.trtimeerror, 20);
    EXPECT_TRUE(got.exists);
}

// A viewer that becomes a server (an address typed in the dialog) must not wipe what it never read.
TEST_F(SettingsTest, ViewerBecomingServerKeepsServerKeys) {
    // Encoded with the real scrambler, because a value that is not 131 characters long would load
    // as an empty password.
    const QString pw = TSettings::codepw(QStringLiteral("mailpw"), true);
    writeIni(QByteArray("[Others]\r\nsetclock=1\r\nsetTAN=0\r\n[Communication]\r\nerrormail=1\r\n"
                        "smtpserver=mail.site\r\nsmtpport=465\r\nsmtpuser=u1\r\nsmtppwd=") +
             pw.toLatin1() + "\r\nerrormailadr=ops@site\r\n");
    // One password is stored as a hash and the other in the older hex form, so both forms are
    // shown to survive the change of role.
    const QString hash = TSettings::passwordhash(QStringLiteral("chef"));
    ASSERT_FALSE(hash.isEmpty());
    writeData(QStringLiteral("QZ3XSystemSetup.qzw"),
              "[Program]\r\npassword0=" + hexOf(hash).toLatin1() + "\r\npassword1=" +
                  hexOf(QStringLiteral("zwei")).toLatin1() + "\r\n[Others]\r\ntrtimeerror=30\r\n");
    auto s = fresh();
    // The viewer's data folder is not set yet: the header is never read in this process.
    ASSERT_TRUE(s->readsettings());
    ASSERT_FALSE(s->current().server);
    EXPECT_EQ(s->current().dirs.datadir, kNone);

    // What the dialog takes from its emptied, disabled controls.
    properties& c = s->current();
    // This address is the whole change of role. The server flag is not touched here; writesettings
    // has to see the address and then must not replace the stored mail keys with the empty fields
    // of this record.
    c.cc[3].adresse = QStringLiteral("10.0.0.3");
    c.dirs.datadir = data;
    // An empty password in the record must leave the stored one in place, as it may just mean that
    // the header was never loaded.
    c.password[0].clear();
    // The file holds 1 and the reader below must still find 1, since this false comes from a
    // viewer and not from a decision.
    c.setclock = false;
    c.exists = true;
    ASSERT_TRUE(s->writesettings());
    EXPECT_TRUE(messages.isEmpty()) << str(messages.join(u'|'));

    auto reader = fresh();
    properties got;
    reader->getproperties(got);
    EXPECT_TRUE(got.server);
    EXPECT_TRUE(got.cc[3].active);
    EXPECT_EQ(got.smtpserver, QStringLiteral("mail.site"));
    EXPECT_EQ(got.smtpport, 465);
    EXPECT_EQ(got.smtpuser, QStringLiteral("u1"));
    EXPECT_TRUE(got.smtppwd == QStringLiteral("mailpw"));
    EXPECT_EQ(got.errormailadr, QStringLiteral("ops@site"));
    EXPECT_EQ(got.errormail, 1);
    EXPECT_TRUE(got.setclock);
    EXPECT_TRUE(TSettings::checkpassword(got.password[0], QStringLiteral("chef")));
    EXPECT_TRUE(TSettings::checkpassword(got.password[1], QStringLiteral("zwei")));
    EXPECT_EQ(got.trtimeerror, 30);
}

TEST_F(SettingsTest, ScrambledSmtpPassword) {
    // Padding for 31 unused units. Each unit is stored as its 16-bit complement, so an unused zero
    // unit becomes FFFF.
    const QString allF = QStringLiteral("FFFF").repeated(31);
    struct Case {
        const char* what;
        QString stored;
        QString plain;
    };
    const QString forty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    // The groups run from the last character to the first, so the first character sits at the very
    // end. For "A" that is 0xFFFF - 0x0041 = 0xFFBE. The three characters in front are a tag that
    // decoding ignores.
    const QString scrambledA = QStringLiteral("XYZ") + allF + QStringLiteral("FFBE");
    // Any length other than 131 decodes to an empty text. An unreadable group counts as 0, and the
    // complement of 0 is the character 0xFFFF. In the last case decoding goes from the end: FFBE
    // gives "A", FFFF gives a zero unit and ends the text, and FFBD, which would be "B", is never
    // reached.
    const Case decodeCases[] = {
        {"one unit, any tag", scrambledA, QStringLiteral("A")},
        {"lower-case digits", QStringLiteral("abc") + allF.toLower() + QStringLiteral("ffbe"),
         QStringLiteral("A")},
        {"130 characters", scrambledA.left(130), QString()},
        {"132 characters", scrambledA + QLatin1Char('F'), QString()},
        {"empty", QString(), QString()},
        {"bad group reads as 0",
         QStringLiteral("XYZ") + QStringLiteral("FFFF").repeated(30) + QStringLiteral("G000FFBE"),
         QStringLiteral("A") + QChar(0xFFFF)},
        {"stops at the first zero unit",
         QStringLiteral("XYZ") + QStringLiteral("FFFF").repeated(29) + QStringLiteral("FFBDFFFFFFBE"),
         QStringLiteral("A")},
    };
    for (const Case& c : decodeCases)
        EXPECT_EQ(str(TSettings::codepw(c.stored, false)), str(c.plain)) << c.what;

    // The middle character takes two UTF-16 units, so this text uses four of the 32. Both halves
    // have to come back in the right order.
    const QString nonBmp = QString::fromUcs4(U"x\U0001F600y");
    // The stored column stays empty here because each round computes the scrambled form itself.
    // The 32-character case fills all units, leaving no zero unit to end the text.
    const Case roundTrips[] = {
        {"empty", QString(), QString()},
        {"ascii", QString(), QStringLiteral("geheim!")},
        {"umlauts and surrogates", QString(), nonBmp},
        {"exactly 32", QString(), forty.left(32)},
    };
    for (const Case& c : roundTrips) {
        const QString enc = TSettings::codepw(c.plain, true);
        EXPECT_EQ(enc.size(), 131) << c.what;
        EXPECT_EQ(str(TSettings::codepw(enc, false)), str(c.plain)) << c.what;
    }
    // Only the part after the three-character tag is compared, as the tag is not fixed by this
    // format check.
    EXPECT_EQ(TSettings::codepw(QStringLiteral("A"), true).mid(3), allF + QStringLiteral("FFBE"));
    // Units after the 32nd are dropped.
    EXPECT_EQ(TSettings::codepw(TSettings::codepw(forty, true), false), forty.left(32));
}

TEST_F(SettingsTest, MixerCountLimits) {
    struct Case {
        const char* count;
        int want;
    };
    // The count is limited to the range 0 to 32, and text that is not an integer counts as 0.
    const Case cases[] = {{"40", 32}, {"32", 32}, {"5", 5}, {"-3", 0}, {"abc", 0}, {"0", 0}};
    for (const Case& c : cases) {
        QByteArray text = QByteArray("[modul0]\r\nmischeranz=") + c.count + "\r\n";
        // Supplies 40 mixers in each case, so that a result of 32 or 5 comes from the count and
        // not from missing keys.
        for (int i = 0; i < 40; ++i)
            text += "mischer" + QByteArray::number(i) + "=M" + QByteArray::number(i) + "\r\nmischerdev" +
                    QByteArray::number(i) + "=" + QByteArray::number(i + 100) + "\r\n";
        writeIni(text);
        auto s = fresh();
        // Entries at and above the count keep what the process had.
        s->current().mischer.fill(QStringLiteral("earlier"));
        s->current().mischerdev.fill(7);
        ASSERT_TRUE(s->readsettings()) << c.count;
        const properties& p = s->current();
        EXPECT_EQ(p.mischeranz, c.want) << c.count;
        for (int i = 0; i < kMaxMixers; ++i) {
            const bool read = i < c.want;
            EXPECT_EQ(str(p.mischer[std::size_t(i)]), read ? "M" + std::to_string(i) : "earlier")
                << c.count << " " << i;
            EXPECT_EQ(p.mischerdev[std::size_t(i)], read ? i + 100 : 7) << c.count << " " << i;
        }
    }

    // Writing: a count above 32 stores 32 mixers and no more.
    QFile::remove(iniPath());
    auto s = fresh();
    // Larger than the arrays behind it, so the save has to limit the count before it walks through
    // them.
    s->current().mischeranz = 40;
    for (int i = 0; i < kMaxMixers; ++i) s->current().mischer[std::size_t(i)] = QStringLiteral("N%1").arg(i);
    ASSERT_TRUE(s->writesettings());
    const IniFile ini = load(iniPath());
    // The fallback of -1 keeps a missing key apart from a stored number.
    EXPECT_EQ(ini.readInteger(QStringLiteral("modul0"), QStringLiteral("mischeranz"), -1), 32);
    EXPECT_EQ(ini.readString(QStringLiteral("modul0"), QStringLiteral("mischer31")), QStringLiteral("N31"));
    EXPECT_FALSE(ini.valueExists(QStringLiteral("modul0"), QStringLiteral("mischer32")));
    // A missing device key reads 255 (none).
    writeIni("[modul0]\r\nmischeranz=2\r\nmischer0=A\r\n");
    auto r = fresh();
    ASSERT_TRUE(r->readsettings());
    EXPECT_EQ(r->current().mischerdev[0], 255);
    EXPECT_EQ(r->current().mischerdev[1], 255);
}

TEST_F(SettingsTest, Settingsok) {
    struct Case {
        const char* file;
        bool closedByDialog;
        bool want;
    };
    // A closed dialog is enough by itself; otherwise exists must be set and Remote must not be. In
    // the last row Remote=x falls back to false, and exists=7 counts as true because it is a
    // nonzero integer, so the result is true.
    const Case cases[] = {
        {"", false, false},
        {"[exists]\r\nexists=1\r\n", false, true},
        {"[exists]\r\nexists=1\r\n", true, true},
        {"[Program]\r\nRemote=1\r\n[exists]\r\nexists=1\r\n", false, false},
        {"[Program]\r\nRemote=1\r\n", true, true},
        {"[Program]\r\nRemote=x\r\n[exists]\r\nexists=7\r\n", false, true},  // not an integer: default
    };
    for (const Case& c : cases) {
        writeIni(c.file);
        auto s = fresh();
        s->setdialogclosed(true);
        ASSERT_TRUE(s->readsettings());
        EXPECT_FALSE(s->dialogclosed()) << c.file;  // every read clears it
        // Set again after the read because loading has just cleared it; setting it only before
        // would make the column meaningless.
        s->setdialogclosed(c.closedByDialog);
        EXPECT_EQ(s->settingsok(), c.want) << c.file;
    }
}

TEST_F(SettingsTest, HeaderAndDataFolder) {
    const QString other = tmp.mkdir(QStringLiteral("other"));
    tmp.write(QStringLiteral("other/QZ2XSystemSetup.qzw"),
              "[Program]\r\nHeadline=" + hexOf(QStringLiteral("Alt")).toLatin1() + "\r\npassword0=" +
                  hexOf(QStringLiteral("p0")).toLatin1() + "\r\n[Others]\r\ntrtimeerror=9\r\n");
    // This folder holds both header names, and the headline "Nicht" in the older one must never
    // appear: QZ2X is consulted only when there is no QZ3X header. The time 0x1E also shows that
    // hex numbers are accepted and gives 30.
    writeData(QStringLiteral("QZ3XSystemSetup.qzw"),
              "[Program]\r\nHeadline=Neu\r\npassword1=" + hexOf(QStringLiteral("p1")).toLatin1() +
                  "\r\n[Others]\r\ntrtimeerror=0x1E\r\n");
    writeData(QStringLiteral("QZ2XSystemSetup.qzw"), "[Program]\r\nHeadline=Nicht\r\n");
    const QString empty = tmp.mkdir(QStringLiteral("empty"));
    // Drops the trailing separator, which loading and saving are both expected to put back.
    const QString dataNoSlash = data.chopped(1);
    tmp.write(QStringLiteral("afile"), "x");
    // A relative text resolves against the current folder, another one in every program.
    tmp.mkdir(QStringLiteral("relative"));
    // With the temp folder as current folder, "relative/" really exists. It is refused for being
    // relative and not for being absent.
    const kavlo::testing::CurrentFolder here(tmp.path());
    ASSERT_TRUE(here.ok());

    struct Case {
        const char* what;
        QString folderText;
        QString wantFolder;
        QString headline;
        QString pw0, pw1;
        int trtime;
        bool noKey = false;  // QZ3X.ini without Datafolder
    };
    const QString own = QStringLiteral("Eigene");
    // Three outcomes appear here. A header that is found replaces the headline, the passwords and
    // the time, and a password missing from it becomes empty. A usable folder without any header
    // resets them to empty and 15. An unusable folder turns into "none", and then the headline
    // from QZ3X.ini and the process's own password and time stay.
    const Case cases[] = {
        {"QZ3X header", data, data, QStringLiteral("Neu"), QString(), QStringLiteral("p1"), 30},
        {"QZ2X fallback", other, other, QStringLiteral("Alt"), QStringLiteral("p0"), QString(), 9},
        {"no header: defaults", empty, empty, QString(), QString(), QString(), 15},
        {"separator added", dataNoSlash, data, QStringLiteral("Neu"), QString(), QStringLiteral("p1"), 30},
        {"text 0", QStringLiteral("0"), kNone, own, QStringLiteral("kept"), QString(), -1},
        {"missing folder", tmp.path() + QStringLiteral("gone/"), kNone, own, QStringLiteral("kept"),
         QString(), -1},
        {"empty text", QString(), kNone, own, QStringLiteral("kept"), QString(), -1},
        {"no key", QString(), kNone, own, QStringLiteral("kept"), QString(), -1, true},
        {"names a file", tmp.path() + QStringLiteral("afile"), kNone, own, QStringLiteral("kept"), QString(), -1},
        {"names a file, with separator", tmp.path() + QStringLiteral("afile/"), kNone, own, QStringLiteral("kept"),
         QString(), -1},
        {"relative folder", QStringLiteral("relative/"), kNone, own, QStringLiteral("kept"), QString(), -1},
    };
    for (const Case& c : cases) {
        // The leading line break ends the Headline line and the final one is added below, so the
        // file is well formed with and without the folder key.
        const QByteArray folderKey =
            c.noKey ? QByteArray() : "\r\n[Directorys]\r\nDatafolder=" + hexOf(c.folderText).toLatin1();
        writeIni("[Program]\r\nHeadline=" + hexOf(own).toLatin1() + folderKey + "\r\n");
        auto s = fresh();
        // Values no file contains, so the table can tell "not read" from "read as the default".
        s->current().password[0] = QStringLiteral("kept");
        s->current().trtimeerror = -1;
        ASSERT_TRUE(s->readsettings()) << c.what;
        const properties& p = s->current();
        EXPECT_EQ(str(p.dirs.datadir), str(c.wantFolder)) << c.what;
        // What a message about an unusable folder names: the text as configured.
        EXPECT_EQ(str(s->configureddatafolder()), str(c.noKey ? kNone : c.folderText)) << c.what;
        EXPECT_EQ(str(p.headline), str(c.headline)) << c.what;
        EXPECT_EQ(str(p.password[0]), str(c.pw0)) << c.what;
        EXPECT_EQ(str(p.password[1]), str(c.pw1)) << c.what;
        EXPECT_EQ(p.trtimeerror, c.trtime) << c.what;
    }
    // An unusable or headerless folder is an ordinary state and raises no message, unlike a header
    // that exists but cannot be read.
    EXPECT_TRUE(messages.isEmpty()) << str(messages.join(u'|'));

    // Written too with its separator.
    auto s = fresh();
    s->current().dirs.datadir = dataNoSlash;
    ASSERT_TRUE(s->writesettings());
    EXPECT_EQ(load(iniPath()).readString(QStringLiteral("Directorys"), QStringLiteral("Datafolder")),
              hexOf(data));
}

TEST_F(SettingsTest, FilesThatCannotBeRead) {
    // The settings file is a folder: no field changes.
    tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"));
    auto s = fresh();
    s->current().headline = QStringLiteral("before");
    // A successful read clears this flag. Setting it first shows that a failed one leaves even
    // this untouched.
    s->setdialogclosed(true);
    EXPECT_FALSE(s->readsettings());
    EXPECT_EQ(messages, QStringList{TSettings::kReadFailed});
    EXPECT_EQ(s->current().headline, QStringLiteral("before"));
    EXPECT_TRUE(s->dialogclosed());
    EXPECT_EQ(s->lastmessage(), TSettings::kReadFailed);

    // Nor can it be written: nothing is written, the header neither.
    messages.clear();
    // Gives the object a server's address, so the header would be due for writing. That none
    // appears shows that a failure on QZ3X.ini stops the save before it.
    s->current().cc[1].adresse = QStringLiteral("10.1.1.1");
    s->current().dirs.datadir = data;
    EXPECT_FALSE(s->writesettings());
    EXPECT_EQ(messages, QStringList{TSettings::kWriteFailed});
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("QZ3XSystemSetup.qzw")));
    // Removing a folder works only when it is empty, so this also proves that the failed save left
    // nothing inside it.
    ASSERT_TRUE(QDir().rmdir(iniPath()));

    // Header unreadable while reading: what QZ3X.ini gave stands.
    messages.clear();
    // Only the older header name exists, and as a folder. The fallback finds it and fails, which
    // is reported as a read error rather than treated as a missing header.
    tmp.mkdir(QStringLiteral("data/QZ2XSystemSetup.qzw"));
    writeIni("[Program]\r\nHeadline=Eigene\r\nqznr=5\r\n[Directorys]\r\nDatafolder=" +
             hexOf(data).toLatin1() + "\r\n");
    auto r = fresh();
    r->current().trtimeerror = 3;
    // Returns false although the values from QZ3X.ini were taken over, so a false result does not
    // mean that the record is unchanged.
    EXPECT_FALSE(r->readsettings());
    EXPECT_EQ(messages, QStringList{TSettings::kReadFailed});
    EXPECT_EQ(r->current().qznr, 5);
    EXPECT_EQ(r->current().headline, QStringLiteral("Eigene"));
    EXPECT_EQ(r->current().trtimeerror, 3);

    // Header unwritable: QZ3X.ini is written all the same.
    messages.clear();
    tmp.mkdir(QStringLiteral("data/QZ3XSystemSetup.qzw"));
    r->current().cc[1].adresse = QStringLiteral("10.1.1.1");
    r->current().qznr = 8;
    // The opposite of the earlier failure: a header that cannot be written makes the result false
    // but does not hold back QZ3X.ini.
    EXPECT_FALSE(r->writesettings());
    EXPECT_EQ(messages, QStringList{TSettings::kHeaderWriteFailed});
    EXPECT_EQ(load(iniPath()).readInteger(QStringLiteral("Program"), QStringLiteral("qznr"), 0), 8);
}

// Without an ini folder nothing may land in the current folder.
TEST_F(SettingsTest, NoIniFolder) {
    // Covers the two variables that the fixture's guard does not, before the loop below removes
    // them.
    EnvGuard more{"HOME", "XDG_DATA_HOME"};
    for (const char* n : {"PUBLIC", "ALLUSERSPROFILE", "HOME", "XDG_DATA_HOME"}) unsetenv(n);
    const QString work = tmp.mkdir(QStringLiteral("work"));
    const QString before = QDir::currentPath();
    // An empty ini folder joined with a file name would be a relative path, so the current folder
    // is pointed at an empty one where a stray file would be noticed.
    ASSERT_TRUE(QDir::setCurrent(work));
    auto s = fresh();
    EXPECT_TRUE(s->current().dirs.inidir.isEmpty());
    // Having no ini folder reads like having no file: defaults and success. Only saving is an
    // error.
    EXPECT_TRUE(s->readsettings());
    EXPECT_TRUE(s->current().transparent);
    EXPECT_FALSE(s->writesettings());
    EXPECT_EQ(messages, QStringList{TSettings::kWriteFailed});
    EXPECT_TRUE(QDir(work).isEmpty());
    QDir::setCurrent(before);
}

TEST_F(SettingsTest, KeyValueForms) {
    struct Case {
        const char* what;
        QByteArray file;
        std::function<bool(const properties&)> check;
    };
    // Numbers are cut to the width of their field and not rejected: port 70000 - 65536 = 4464,
    // station 300 - 256 = 44, language 259 - 256 = 3 and qz13 258 - 256 = 2. A value that is not
    // an integer gives the key's default, while any integer but 0 makes a flag true. Language 255
    // stands for "not chosen" and takes the code of the language table.
    const Case cases[] = {
        {"bool not an integer: default", "[Others]\r\ntransparent=ja\r\n",
         [](const properties& p) { return p.transparent; }},
        {"bool 0", "[Others]\r\ntransparent=0\r\n", [](const properties& p) { return !p.transparent; }},
        {"bool other integer", "[Others]\r\nswcancel=-5\r\n", [](const properties& p) { return p.swcancel; }},
        {"port in 16 bits", "[CC9]\r\nport=70000\r\n",
         [](const properties& p) { return p.cc[9].port == 4464; }},
        {"hex port", "[CC9]\r\nport=0x1F90\r\n", [](const properties& p) { return p.cc[9].port == 8080; }},
        {"port not an integer", "[CC9]\r\nport=x\r\n",
         [](const properties& p) { return p.cc[9].port == 6161; }},
        {"station in 8 bits", "[Program]\r\nqznr=300\r\n", [](const properties& p) { return p.qznr == 44; }},
        {"language in 8 bits", "[Program]\r\nLanguage=259\r\n",
         [](const properties& p) { return p.language == 3; }},
        {"language 255: the table's", "[Program]\r\nLanguage=255\r\n",
         [](const properties& p) { return p.language == 4; }},
        {"language missing", "[Program]\r\nqznr=1\r\n", [](const properties& p) { return p.language == 4; }},
        {"headline in plain text", "[Program]\r\nHeadline=Plain\r\n",
         [](const properties& p) { return p.headline == u"Plain"; }},
        {"inactive controller", "[CC7]\r\nadresse=none\r\nport=7000\r\ndebug=1\r\n",
         [](const properties& p) {
             // The address decides about active and about the role, but the other keys of an
             // inactive controller are still loaded, so its port and debug flag are not lost.
             return !p.server && !p.cc[7].active && p.cc[7].debug && p.cc[7].port == 7000;
         }},
        {"only CC254", "[CC254]\r\nadresse=10.0.0.254\r\n",
         [](const properties& p) { return p.server && p.cc[254].active && !p.cc[253].active; }},
        {"server keys in server role",
         "[CC2]\r\nadresse=h\r\n[Others]\r\nsetclock=1\r\nsetTAN=1\r\nqz13=258\r\n[Communication]"
         "\r\nsmtpport=x\r\n",
         [](const properties& p) { return p.setclock && p.setTAN && p.qz13 == 2 && p.smtpport == 25; }},
        {"smtppwd of the wrong length", "[CC2]\r\nadresse=h\r\n[Communication]\r\nsmtppwd=secret\r\n",
         [](const properties& p) { return p.smtppwd.isEmpty(); }},
        {"module flags and offset", "[modul255]\r\nmodul255=1\r\nmesseoffset=-3\r\n[modul7]\r\nmodul7=1\r\n",
         [](const properties& p) {
             // Each flag lives in the section of its own module under the same name, and a module
             // without a section reads as off. The offset is signed.
             return p.modul[255] && p.modul[7] && !p.modul[0] && p.messeoffset == -3;
         }},
    };
    for (const Case& c : cases) {
        writeIni(c.file);
        auto s = fresh();
        ASSERT_TRUE(s->readsettings()) << c.what;
        EXPECT_TRUE(c.check(s->current())) << c.what;
    }
}

TEST_F(SettingsTest, GetpropertiesRereadsAndKeepsChangeFlags) {
    auto s = fresh();
    // Written after the object was set up, so the 1 below can only come from the read inside
    // getproperties.
    writeIni("[Program]\r\nqznr=1\r\n");
    properties p;
    s->getproperties(p);
    EXPECT_EQ(p.qznr, 1);
    // Another program saves in between: the next call sees it.
    writeIni("[Program]\r\nqznr=2\r\n");
    // The flags of the last save stay through reads.
    s->current().changeflags = 4;
    s->getproperties(p);
    EXPECT_EQ(p.qznr, 2);
    EXPECT_EQ(p.changeflags, 4);
    EXPECT_EQ(s->saved(), p);
    // The caller's copy is its own.
    p.headline = QStringLiteral("caller");
    EXPECT_TRUE(s->current().headline.isEmpty());
}

TEST_F(SettingsTest, PasswordForms) {
    const QString hash = TSettings::passwordhash(QStringLiteral("Geheim"));
    ASSERT_TRUE(TSettings::ispasswordhash(hash));
    EXPECT_NE(hash, TSettings::passwordhash(QStringLiteral("Geheim")));  // salted
    // An empty password has no hash, which keeps "not configured" distinct from a password that
    // could be matched.
    EXPECT_TRUE(TSettings::passwordhash(QString()).isEmpty());

    struct Case {
        const char* what;
        std::optional<QByteArray> stored;  // header value of password0; none: no key
        QString entered;
        bool want;
    };
    const QByteArray legacy = hexOf(QStringLiteral("1234")).toLatin1();
    // A stored value may be hex, plain text or a hash in either of these forms. Comparison is
    // exact in length and case. An empty or missing value matches nothing, not even an empty
    // entry, and a hash cut to 30 characters does not match the password it was made from.
    const Case cases[] = {
        {"legacy hex", legacy, QStringLiteral("1234"), true},
        {"legacy hex, longer entry", legacy, QStringLiteral("12345"), false},
        {"legacy hex, shorter entry", legacy, QStringLiteral("123"), false},
        {"legacy hex, empty entry", legacy, QString(), false},
        {"legacy plain", QByteArray("abc"), QStringLiteral("abc"), true},
        {"legacy plain, other case", QByteArray("abc"), QStringLiteral("ABC"), false},
        {"empty value", QByteArray(""), QString(), false},
        {"empty value, some entry", QByteArray(""), QStringLiteral("x"), false},
        {"no key", std::nullopt, QString(), false},
        {"hash in hex form", hexOf(hash).toLatin1(), QStringLiteral("Geheim"), true},
        {"hash in hex form, wrong entry", hexOf(hash).toLatin1(), QStringLiteral("geheim"), false},
        {"hash in plain", hash.toLatin1(), QStringLiteral("Geheim"), true},
        {"damaged hash", hash.left(30).toLatin1(), QStringLiteral("Geheim"), false},
    };
    for (const Case& c : cases) {
        QByteArray text = "[Program]\r\n";
        if (c.stored) text += "password0=" + *c.stored + "\r\n";
        writeData(QStringLiteral("QZ3XSystemSetup.qzw"), text);
        // Without the folder key the header would not be read, and the rows that expect true would
        // fail.
        writeIni("[Directorys]\r\nDatafolder=" + hexOf(data).toLatin1() + "\r\n");
        auto s = fresh();
        properties p;
        s->getproperties(p);
        EXPECT_EQ(TSettings::checkpassword(p.password[0], c.entered), c.want) << c.what;
        // Only password0 is present in the header, so the check over all three must agree with the
        // check of the first.
        EXPECT_EQ(TSettings::checkpasswords(p, c.entered), c.want) << c.what;
    }

    // Any configured one of the three matches; empty ones match nothing.
    properties p;
    // Places the only password last, so the search has to pass two empty entries without stopping
    // or matching.
    p.password = {QString(), QString(), TSettings::passwordhash(QStringLiteral("drei"))};
    EXPECT_TRUE(TSettings::checkpasswords(p, QStringLiteral("drei")));
    EXPECT_FALSE(TSettings::checkpasswords(p, QString()));
    EXPECT_FALSE(TSettings::checkpasswords(p, QStringLiteral("zwei")));
}

TEST_F(SettingsTest, LegacyPasswordIsStoredAsHashOnSave) {
    // Kept as complete bytes because the line is looked up unchanged after the save.
    const QByteArray pw1Line = "password1=" + hexOf(QStringLiteral("zweites")).toLatin1();
    writeData(QStringLiteral("QZ3XSystemSetup.qzw"),
              "[Program]\r\npassword0=" + hexOf(QStringLiteral("1234")).toLatin1() + "\r\n" + pw1Line +
                  "\r\n[Device]\r\nname=keep\r\n");
    // The address makes this a server, and a viewer would not write the header at all.
    writeIni("[CC1]\r\nadresse=10.0.0.1\r\n[Directorys]\r\nDatafolder=" + hexOf(data).toLatin1() + "\r\n");
    auto s = fresh();
    ASSERT_TRUE(s->readsettings());
    ASSERT_TRUE(s->current().server);
    // Nothing was edited between read and save, so the change from hex to hash comes from saving
    // alone.
    ASSERT_TRUE(s->writesettings());
    const QByteArray header = tmp.read(QStringLiteral("data/QZ3XSystemSetup.qzw"));
    EXPECT_FALSE(header.contains(hexOf(QStringLiteral("1234")).toLatin1()));
    EXPECT_TRUE(header.contains(pw1Line));  // never written: stays as it was
    // A section unknown to the settings survives, so a save updates the existing header instead of
    // replacing it with a new one.
    EXPECT_TRUE(header.contains("name=keep"));

    auto r = fresh();
    properties p;
    r->getproperties(p);
    EXPECT_TRUE(TSettings::ispasswordhash(p.password[0]));
    EXPECT_TRUE(TSettings::checkpassword(p.password[0], QStringLiteral("1234")));
    EXPECT_TRUE(TSettings::checkpassword(p.password[1], QStringLiteral("zweites")));
}

TEST_F(SettingsTest, SettingsFileIsOwnerOnly) {
    // Compares the full set of permission bits, special ones included. If the file is missing the
    // result is -1, which cannot equal a real mode.
    auto mode = [this]() {
        struct stat st {};
        return ::stat(QFile::encodeName(iniPath()).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    auto s = fresh();
    ASSERT_TRUE(s->writesettings());
    EXPECT_EQ(mode(), 0600);
    // Loosens the existing file to show that a later save brings the mode back, not just the first
    // one that creates it.
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0644), 0);
    ASSERT_TRUE(s->writesettings());
    EXPECT_EQ(mode(), 0600);
}

TEST_F(SettingsTest, NoHeaderWithoutDataFolder) {
    // A server whose data folder text is empty writes no header, least of all into the current folder.
    TempDir cwd;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    auto s = fresh();
    s->current().server = true;
    // Empty and not "none": joined with the header name it would give a relative path in the
    // current folder.
    s->current().dirs.datadir.clear();
    // The result is stored and checked only after the old current folder is back, so a failing
    // check cannot leave the process inside the temporary folder.
    const bool written = s->writesettings();
    QDir::setCurrent(before);
    EXPECT_TRUE(written);
    EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(SettingsTest, MainrunningSeesAnotherProcess) {
    // Checked first so that an unbuilt helper fails here with its path instead of as a start
    // timeout.
    ASSERT_TRUE(QFileInfo(testHelperPath()).isExecutable()) << str(testHelperPath());
    EXPECT_FALSE(TSettings::mainrunning());
    QProcess helper;
    // The helper inherits the environment prepared in SetUp and so uses the same window registry
    // as this process.
    helper.start(testHelperPath(),
                 {QStringLiteral("hold-window"), TSettings::kMainCaption, QStringLiteral("60")});
    ASSERT_TRUE(helper.waitForStarted(30000));
    // Output may arrive in pieces, so this waits until a whole line is there and gives up after 30
    // seconds without new data. Asking before the helper reports ready could miss its window.
    while (!helper.canReadLine() && helper.waitForReadyRead(30000)) {
    }
    ASSERT_EQ(QString::fromUtf8(helper.readLine()).trimmed(), QStringLiteral("ready"));
    EXPECT_TRUE(TSettings::mainrunning());
    EXPECT_TRUE(TSettings::windowexists(QStringLiteral("RI3rOvavuDov")));
    // A caption that the helper does not hold must stay unknown while its window is open.
    EXPECT_FALSE(TSettings::windowexists(QStringLiteral("QZ-Gfx-RC")));
    // Closing the helper's input lets it end, and waiting for that makes the last check
    // independent of timing.
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_FALSE(TSettings::mainrunning());
}

TEST_F(SettingsTest, InitdirsOnlyOnce) {
    // Built directly because fresh() already calls initdirs and would hide the state before it.
    TSettings s;
    EXPECT_FALSE(s.dirsinitialised());
    s.initdirs();
    EXPECT_EQ(s.current().dirs.inidir, iniDir());
    // Later calls change nothing, even when the ini folder would be another now.
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("elsewhere")));
    // A marker that no folder search could return, so a second run of the search would be visible
    // as a changed value.
    s.current().dirs.inidir = QStringLiteral("/kept/");
    s.initdirs();
    EXPECT_EQ(s.current().dirs.inidir, QStringLiteral("/kept/"));
}

}  // namespace
}  // namespace kavlo
