// The 2.x settings form's read side: QZ2X.ini of the local folder and the settings header.

#include <gtest/gtest.h>

#include "stationpanel/QZ20Settings.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"


using namespace kavlo::panel;
namespace panel = kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// Each test gets its own folders, with PUBLIC pointed at them, so readsettings finds only what
// ini() and header() wrote there. Members are built in declaration order: store has to stand
// before settings, which is constructed from it.
class Settings2x : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        local = tmp.mkdir(QStringLiteral("public/Quorvel/Kavlo2x"));
        data = tmp.mkdir(QStringLiteral("data"));
    }
    void ini(const QByteArray& text) { tmp.write(QStringLiteral("public/Quorvel/Kavlo2x/QZ2X.ini"), text); }
    void header(const QByteArray& text) { tmp.write(QStringLiteral("data/QZ2XSystemSetup.qzw"), text); }
    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    QString local, data;
    TFormIni store;
    panel::TSettings settings{store};
};

}  // namespace

// No ini() call comes first: the local folder exists but is empty, so each value checked here is
// one that readsettings supplies without a file.
TEST_F(Settings2x, MissingFileGivesTheDefaults) {
    const settings20& s = settings.readsettings();
    EXPECT_EQ(s.dirs.inidir, local);
    EXPECT_EQ(s.dirs.datadir, QStringLiteral("none"));
    EXPECT_EQ(s.Language, 255);
    EXPECT_EQ(s.Release, QStringLiteral("2.0.0.0"));
    EXPECT_TRUE(s.transparent);
    EXPECT_FALSE(s.exists);
    EXPECT_EQ(s.smtpport, 25);
    EXPECT_EQ(s.trtimeerror, 15);
    EXPECT_FALSE(panel::TSettings::anyzoneactive(s.zones));
    EXPECT_EQ(settings.saved(), s);
}

TEST_F(Settings2x, KeysOfTheFileAndTheHeader) {
    // The switches are written as 1, True and TRUE on purpose, since each spelling has to read as
    // true.
    ini("[Program]\r\nRemote=1\r\nLanguage=1\r\nHeadline=Ini head\r\nAutostart1=True\r\n"
        "[Directorys]\r\nDatafolder=" + data.toUtf8() + "\r\n"
        "[Zone3]\r\nCom=2\r\nCC=0\r\n[Zone7]\r\nCom=2\r\nCC=5\r\n[Zone9]\r\nCom=4\r\nCC=0\r\n"
        "[Others]\r\nsetclock=True\r\nsetTAN=1\r\nqz13zone3=7\r\ntransparent=False\r\nswcancel=TRUE\r\n"
        "[Communication]\r\nsmtpserver=mail.example\r\nsmtpport=587\r\nsmtppwd=ABC0000\r\nerrormail=1\r\n"
        "[exists]\r\nexists=True\r\n[modul4]\r\nmodul4=1\r\n");
    // The header lies in the data folder, so it is reached only through the Datafolder key above.
    // Its Zone1 is a decoy: zones 3, 7 and 9 are active in the ini file, so Com 9 must not show
    // up.
    header("[Program]\r\nHeadline=Header head\r\npassword0=p0\r\n[Others]\r\ntrtimeerror=30\r\n"
           "[Zone1]\r\nCom=9\r\n");
    const settings20& s = settings.readsettings();
    EXPECT_TRUE(s.Remote);
    EXPECT_EQ(s.Language, 1);
    EXPECT_EQ(s.Headline, QStringLiteral("Header head"));  // the header's replaces the file's
    EXPECT_EQ(s.password0, QStringLiteral("p0"));
    EXPECT_EQ(s.trtimeerror, 30);
    EXPECT_TRUE(s.Autostart[1]);
    EXPECT_FALSE(s.Autostart[0]);
    EXPECT_EQ(s.dirs.datadir, data);
    EXPECT_EQ(s.zones[3], (zonesetting{2, 5}));  // the highest zone of Com 2 gives its CC
    EXPECT_EQ(s.zones[7], (zonesetting{2, 5}));
    EXPECT_EQ(s.zones[9], (zonesetting{4, 4}));  // CC 0: the Com
    EXPECT_EQ(s.zones[1], (zonesetting{0, 0}));  // the header's zones only without active ones here
    EXPECT_TRUE(s.setclock);
    EXPECT_TRUE(s.setTAN);
    EXPECT_EQ(s.qz13zone[3], 7);
    EXPECT_EQ(s.smtpserver, QStringLiteral("mail.example"));
    EXPECT_EQ(s.smtpport, 587);
    EXPECT_EQ(s.smtppwd, QStringLiteral("ABC0000"));
    EXPECT_EQ(s.errormail, 1);
    EXPECT_FALSE(s.transparent);
    EXPECT_TRUE(s.swcancel);
    EXPECT_TRUE(s.exists);
    EXPECT_TRUE(s.modul[4]);
    EXPECT_FALSE(s.modul[5]);
}

// The ini file has no zone section, so its setclock and smtpserver are passed over although
// present. Datafolder must still be read, or the header with zone 2 would not be found.
TEST_F(Settings2x, WithoutActiveZonesTheZoneKeysAreNotReadAndTheHeaderGivesTheZones) {
    ini("[Directorys]\r\nDatafolder=" + data.toUtf8() + "\r\n[Others]\r\nsetclock=True\r\n"
        "[Communication]\r\nsmtpserver=mail.example\r\n");
    header("[Zone2]\r\nCom=3\r\nCC=6\r\n");
    const settings20& s = settings.readsettings();
    EXPECT_FALSE(s.setclock);
    EXPECT_TRUE(s.smtpserver.isEmpty());
    EXPECT_EQ(s.zones[2], (zonesetting{3, 6}));
}

TEST_F(Settings2x, DataFolderNoneZeroOrMissing) {
    // Two literal values, an absolute path that was never created and a relative path all have to
    // end as the same "none".
    for (const QByteArray& folder : {QByteArray("0"), QByteArray("none"), (tmp.path() + QStringLiteral("gone/")).toUtf8(),
                                     QByteArray("relative/")}) {
        ini("[Directorys]\r\nDatafolder=" + folder + "\r\n");
        EXPECT_EQ(settings.readsettings().dirs.datadir, QStringLiteral("none")) << folder.constData();
    }
}

TEST(TSettingsZones, RuleAndConsistency) {
    std::array<zonesetting, 256> z{};
    z[1] = {1, 0};
    z[2] = {1, 3};
    z[4] = {2, 3};  // CC 3 would then serve Com 1 and Com 2
    // The result tells whether the zones are consistent, but the array is changed in place even
    // when it is false: zone 2 is the highest of Com 1, so zone 1 takes its CC 3.
    EXPECT_FALSE(panel::TSettings::applyzonerule(z));
    EXPECT_EQ(z[1].CC, 3);
    std::array<zonesetting, 256> ok{};
    ok[10] = {5, 0};
    ok[20] = {6, 0};
    // If it counted, it would be the highest zone of Com 5 and zone 10 would get CC 9. Left out,
    // zone 10 is the highest itself, and its CC 0 becomes the Com, 5.
    ok[255] = {5, 9};  // zone 255 takes no part in the rule
    EXPECT_TRUE(panel::TSettings::applyzonerule(ok));
    EXPECT_EQ(ok[10].CC, 5);
    EXPECT_EQ(ok[20].CC, 6);
    EXPECT_EQ(ok[255].CC, 9);
}
