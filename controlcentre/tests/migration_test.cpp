/*
 * Checks how TQZMigration turns the text flags of an older installation's settings and setup files
 * into 1/0, and what it reports when a read, a write or a copy fails. The fixture tests lay the
 * files out byte for byte in a temp folder, then call migrateini, which converts the settings file
 * and may go on to the setup file, or call migratesetup directly with a data folder. Afterwards
 * they compare the two results, the bytes on disk, the folder contents, the messages caught by the
 * hook and the log text. SetUp must point the environment at the temp folder before a migration
 * runs.
 */
#include "controlcentre/QZ30Migration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::EnvGuard;
using kavlo::testing::FileSizeLimit;
using kavlo::testing::TempDir;

// In bytes. It has to lie between the small test files and the padded ones: the small setup file
// of the write back test has 32 bytes, or 48 once converted, while padding() alone adds 3803.
constexpr rlim_t kLimit = 1024;

// Lines of a file in the ini object's written layout.
QByteArray crlf(std::initializer_list<const char*> lines) {
    QByteArray out;
    // An empty entry becomes a bare CRLF, the blank line that closes a section. Wrapping l in a
    // QByteArray is needed because two char pointers cannot be added.
    for (const char* l : lines) out += QByteArray(l) + "\r\n";
    return out;
}

// Keys that pad a section well beyond kLimit.
QByteArray padding() {
    QByteArray out = "[Padding]\r\n";
    // Lines of 37 bytes for keys 0 to 9 and 38 for 10 to 99 make 3790 bytes; the header and the
    // closing blank line bring it to 3803.
    for (int i = 0; i < 100; ++i)
        out += "key" + QByteArray::number(i) + "=some value that stays as it is\r\n";
    return out + "\r\n";
}

// gtest's failure output is a standard stream, so a QString is turned into a std::string before it
// is streamed.
std::string str(const QString& s) {
    return s.toStdString();
}

// A fresh installation per test: PUBLIC (and so the ini folder) and a data folder in a temp folder.
// A fresh TQZMigration stands for a fresh process.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        ::unsetenv("ALLUSERSPROFILE");
        tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
    }

    // These names are relative to the temp folder and go through tmp.file, tmp.read or tmp.write;
    // data below is a full path that ends with a slash.
    static QString iniName() { return QStringLiteral("public/Kavlo/Kavlo3x/QZ2X.ini"); }
    static QString sourceName() { return QStringLiteral("data/QZ2XSystemSetup.qzw"); }
    static QString targetName() { return QStringLiteral("data/QZ3XSystemSetup.qzw"); }

    // An older settings file whose zone 1 has a controller and whose data folder is `data`.
    QByteArray iniWithZone(const QByteArray& more = {}) const {
        // The folder is known only at run time, so its line is joined by hand: the first CRLF ends
        // the key, the second is the blank line. Com=1 together with this folder is what lets
        // migrateini reach the setup file; more lands after the zone section.
        return crlf({"[Program]", "Remote=True", "", "[Directorys]"}) + "Datafolder=" + data.toUtf8() +
               "\r\n\r\n" + crlf({"[Zone1]", "Com=1", ""}) + more;
    }

    std::unique_ptr<TQZMigration> fresh() {
        auto m = std::make_unique<TQZMigration>();
        // The hook holds a pointer to the fixture, so the object must not outlive the test. Texts
        // from several objects gather in the same list, which lets one check at the end of a test
        // cover all its rounds.
        m->setmessagehook([this](const QString& t) { messages << t; });
        return m;
    }

    QString logText() const {
        const QString folder = tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/Kavlo-Logfiles/");
        QString out;
        // Joins the text of the matching log files; without a log folder the list is empty and so
        // is the result.
        for (const QString& name : QDir(folder).entryList({QStringLiteral("Kavlo3x-Log-*.log")}, QDir::Files))
            out += QString::fromUtf8(tmp.read(QStringLiteral("public/Kavlo/Kavlo3x/Kavlo-Logfiles/") + name));
        return out;
    }

    QStringList entries(const QString& folder) const {
        // Hidden entries count too, so a leftover temporary file with a dot name would show up.
        // Sorting by name gives the fixed order that the expected lists rely on.
        return QDir(tmp.path() + folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    TempDir tmp;
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    QString data;
    QStringList messages;
};

TEST(MigrationFlags, TextsOfTheOlderFiles) {
    struct Case {
        const char* text;
        bool flag;
    };
    // A leading t or T is enough for true, hence "tomorrow". Other texts must be a whole number
    // above zero, with 0x or $ as hex prefix: "$7" is 7, while "2x" and "1.5" fail. 0xFFFFFFFF is
    // -1 as a signed 32-bit value and 99999999999 does not fit one; both are false.
    const std::vector<Case> cases = {
        {"True", true}, {"t", true},    {"T", true},           {"tomorrow", true},     {"1", true},
        {"5", true},    {"+3", true},   {"0x10", true},        {"$7", true},           {"False", false},
        {"f", false},   {"0", false},   {"-1", false},         {"yes", false},         {"", false},
        {"2x", false},  {"1.5", false}, {"0xFFFFFFFF", false}, {"99999999999", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TQZMigration::strflag(QString::fromLatin1(c.text)), c.flag) << "text \"" << c.text << '"';
}

// The flags become 1/0 in place; every other line, section and byte stays as it was.
TEST_F(MigrationTest, SettingsFlagsBecomeBooleansAndTheRestStays) {
    // Mixes flag keys with lines that must survive. The \xFC byte is not valid UTF-8 here, so
    // decoding and encoding the file as UTF-8 would damage it. Autostart0 and transparent are
    // absent on purpose.
    const QByteArray before = crlf({
        "[Program]",
        "Remote=True",
        "Station=12",
        "Autostart1=t",
        "Autostart2=-1",
        "",
        "[Others]",
        "setclock=1",
        "setTAN=False",
        "swcancel=0",
        "qz13=True",
        "dovancount=yes",
        "",
        "[Mail]",
        "; sent by the night shift",
        "smtpuser=J\xFCrgen",
        "",
        "[exists]",
        "exists=True",
        "",
        "[Zone1]",
        "Com=0",
        "",
    });
    // Missing flags are added as 0 at the end of their section, before its blank line: Autostart0
    // follows Autostart2. qz13=True stays because that key is not converted, and "yes" becomes 0
    // since it is neither a t word nor a number.
    const QByteArray after = crlf({
        "[Program]",
        "Remote=1",
        "Station=12",
        "Autostart1=1",
        "Autostart2=0",
        "Autostart0=0",
        "",
        "[Others]",
        "setclock=1",
        "setTAN=0",
        "swcancel=0",
        "qz13=True",
        "dovancount=0",
        "transparent=0",
        "",
        "[Mail]",
        "; sent by the night shift",
        "smtpuser=J\xFCrgen",
        "",
        "[exists]",
        "exists=1",
        "",
        "[Zone1]",
        "Com=0",
        "",
    });
    tmp.write(iniName(), before);
    auto m = fresh();
    m->migrateini();
    EXPECT_EQ(m->iniresult(), TQZMigration::Converted);
    // Zone 1 has Com=0 and there is no data folder entry, so the setup step is not carried out.
    EXPECT_EQ(m->setupresult(), TQZMigration::NothingToDo);
    EXPECT_TRUE(m->lastok());
    EXPECT_EQ(tmp.read(iniName()), after);

    // What the newer generation reads from it, transparent included (its own default is true).
    const IniFile ini(tmp.file(iniName()));
    // The default passed is true, so a false answer can come only from the 0 that was written.
    EXPECT_FALSE(ini.readBool(QStringLiteral("Others"), QStringLiteral("transparent"), true));
    EXPECT_TRUE(ini.readBool(QStringLiteral("Program"), QStringLiteral("Remote"), false));

    // A second run finds nothing left to change.
    fresh()->migrateini();
    // Identical bytes also show that the added keys are not added a second time.
    EXPECT_EQ(tmp.read(iniName()), after);
    EXPECT_TRUE(messages.isEmpty());
}

// Which zone sections make the setup file convert, and where the data folder is taken from.
TEST_F(MigrationTest, ZoneWithControllerDecidesAboutTheSetupFile) {
    struct Case {
        const char* name;
        QByteArray zones;
        QByteArray folderLine;  // "@" stands for the data folder
        bool converted;
    };
    const QString umlautFolder = tmp.mkdir(QStringLiteral("d\u00E4t\u00E4"));
    // Gaps do not end the zone search: zones without Com are passed over, and a lone Zone255 is
    // still found, while 256 is out of range. The folder cases all have a controller, so their
    // outcome depends on the Datafolder text alone.
    const std::vector<Case> cases = {
        {"zone 3 after two zones without Com",
         crlf({"[Zone1]", "", "[Zone2]", "x=1", "", "[Zone3]", "Com=2", ""}), "Datafolder=@", true},
        {"no zone with a controller", crlf({"[Zone1]", "Com=0", "", "[Zone7]", ""}), "Datafolder=@", false},
        {"last zone", crlf({"[Zone255]", "Com=1", ""}), "Datafolder=@", true},
        {"no zone 256", crlf({"[Zone256]", "Com=1", ""}), "Datafolder=@", false},
        {"data folder none", crlf({"[Zone1]", "Com=1", ""}), "Datafolder=none", false},
        {"no data folder key", crlf({"[Zone1]", "Com=1", ""}), "Folder=@", false},
        {"folder without its closing slash", crlf({"[Zone1]", "Com=1", ""}), "Datafolder=@-", false},
        {"folder held as UTF-8", crlf({"[Zone1]", "Com=1", ""}), "Datafolder=&", true},
    };
    const QByteArray setup = crlf({"[DeviceIndex]", "Dev0001=Z001S001", "Dev0002=End", "", "[Z001S001]",
                                   "exist3d=True", "useBMP=t", "useName=no", ""});
    // "no" is neither a t word nor a number, so useName becomes 0.
    const QByteArray converted = crlf({"[DeviceIndex]", "Dev0001=Z001S001", "Dev0002=End", "", "[Z001S001]",
                                       "exist3d=1", "useBMP=1", "useName=0", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool umlaut = c.folderLine.contains('&');
        const QString folder = umlaut ? umlautFolder : data;
        // Cuts the temp folder's path off the front and keeps the closing slash, which leaves
        // "data/" for the data folder, so a file name can follow directly.
        const QString rel = folder.mid(tmp.path().size());
        // A converting round leaves this file behind, and an existing one makes the next migration
        // do nothing. The source is written anew for the same reason: it was converted in place.
        QFile::remove(tmp.file(rel + QStringLiteral("QZ3XSystemSetup.qzw")));
        tmp.write(rel + QStringLiteral("QZ2XSystemSetup.qzw"), setup);

        QByteArray line = c.folderLine;
        line.replace("@-", data.chopped(1).toUtf8())
            .replace('@', data.toUtf8())
            .replace('&', umlautFolder.toUtf8());
        tmp.write(iniName(), crlf({"[Directorys]"}) + line + "\r\n\r\n" + c.zones);

        auto m = fresh();
        m->migrateini();
        // These settings files hold no flag keys at all, yet the result is Converted, whatever
        // happens to the setup file.
        EXPECT_EQ(m->iniresult(), TQZMigration::Converted);
        EXPECT_EQ(m->setupresult(), c.converted ? TQZMigration::Converted : TQZMigration::NothingToDo);
        EXPECT_EQ(tmp.read(rel + QStringLiteral("QZ2XSystemSetup.qzw")), c.converted ? converted : setup);
        EXPECT_EQ(QFile::exists(tmp.file(rel + QStringLiteral("QZ3XSystemSetup.qzw"))), c.converted);
        if (c.converted) {
            EXPECT_EQ(tmp.read(rel + QStringLiteral("QZ3XSystemSetup.qzw")), converted);
        }
    }
    EXPECT_TRUE(messages.isEmpty());
}

// The device list up to its End entry and the user sections while their numbers match; every other
// key of the file stays as it is.
TEST_F(MigrationTest, SetupFlagsOfListedDevicesAndNumberedUsers) {
    // C comes after the End entry and D is not listed, so neither may change. user2 carries number
    // 7 and thus ends the user search; user3 has a matching number but is never reached.
    const QByteArray before = crlf({
        "[Program]",
        "Headline=__hex__00480061006C006C0065",
        "password0=True",
        "",
        "[DeviceIndex]",
        "Typ=1",
        "Dev0001=A",
        "Dev0002=B",
        "Dev0003=End",
        "Dev0004=C",
        "",
        "[A]",
        "typ=1",
        "exist3d=True",
        "useBMP=False",
        "",
        "[B]",
        "exist3d=False",
        "useName=True",
        "",
        "[C]",
        "exist3d=True",
        "useBMP=True",
        "",
        "[D]",
        "exist3d=t",
        "",
        "[user0]",
        "usrnr=0",
        "aktiv=True",
        "valid=t",
        "exists=1",
        "sendemail=True",
        "",
        "[user1]",
        "usrnr=1",
        "aktiv=0",
        "valid=yes",
        "",
        "[user2]",
        "usrnr=7",
        "aktiv=True",
        "",
        "[user3]",
        "usrnr=3",
        "aktiv=True",
        "",
    });
    // A lacks useName and gets it as 0. B's exist3d is false, so its useName=True stays and no
    // useBMP is added. In the user sections aktiv, valid and exists are converted, while sendemail
    // keeps its text.
    const QByteArray after = crlf({
        "[Program]",
        "Headline=__hex__00480061006C006C0065",
        "password0=True",
        "",
        "[DeviceIndex]",
        "Typ=1",
        "Dev0001=A",
        "Dev0002=B",
        "Dev0003=End",
        "Dev0004=C",
        "",
        "[A]",
        "typ=1",
        "exist3d=1",
        "useBMP=0",
        "useName=0",
        "",
        "[B]",
        "exist3d=0",
        "useName=True",
        "",
        "[C]",
        "exist3d=True",
        "useBMP=True",
        "",
        "[D]",
        "exist3d=t",
        "",
        "[user0]",
        "usrnr=0",
        "aktiv=1",
        "valid=1",
        "exists=1",
        "sendemail=True",
        "",
        "[user1]",
        "usrnr=1",
        "aktiv=0",
        "valid=0",
        "exists=0",
        "",
        "[user2]",
        "usrnr=7",
        "aktiv=True",
        "",
        "[user3]",
        "usrnr=3",
        "aktiv=True",
        "",
    });
    tmp.write(sourceName(), before);
    auto m = fresh();
    m->migratesetup(data);
    EXPECT_EQ(m->setupresult(), TQZMigration::Converted);
    EXPECT_EQ(tmp.read(sourceName()), after);
    EXPECT_EQ(tmp.read(targetName()), after);
    EXPECT_TRUE(messages.isEmpty());
}

// An existing header, or no source: both files stay as they are, whichever call gets there.
TEST_F(MigrationTest, NothingToDoLeavesTheSetupFolderAlone) {
    // exist3d=True would turn into 1 if the source were converted, and the header differs from the
    // source, so an unwanted conversion or copy shows in the bytes.
    const QByteArray source = crlf({"[DeviceIndex]", "Dev0001=A", "", "[A]", "exist3d=True", ""});
    const QByteArray header = crlf({"[Program]", "Headline=x", ""});
    struct Case {
        const char* name;
        bool withSource;
        bool withHeader;
    };
    // The fourth combination, a source without a header, is left out because that one converts.
    for (const Case& c : {Case{"header present", true, true}, Case{"no source", false, false},
                          Case{"header but no source", false, true}}) {
        for (bool viaIni : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (viaIni ? " via the settings" : " called alone"));
            QFile::remove(tmp.file(sourceName()));
            QFile::remove(tmp.file(targetName()));
            if (c.withSource) tmp.write(sourceName(), source);
            if (c.withHeader) tmp.write(targetName(), header);
            // Zone 1 and the data folder let migrateini get as far as the setup step, so
            // NothingToDo there comes from the files and not from the settings. Written each round
            // because migrateini converts it.
            tmp.write(iniName(), iniWithZone());
            auto m = fresh();
            if (viaIni)
                m->migrateini();
            else
                m->migratesetup(data);
            EXPECT_EQ(m->setupresult(), TQZMigration::NothingToDo);
            EXPECT_EQ(QFile::exists(tmp.file(sourceName())), c.withSource);
            if (c.withSource) {
                EXPECT_EQ(tmp.read(sourceName()), source);
            }
            EXPECT_EQ(QFile::exists(tmp.file(targetName())), c.withHeader);
            if (c.withHeader) {
                EXPECT_EQ(tmp.read(targetName()), header);
            }
        }
    }
    EXPECT_TRUE(messages.isEmpty());
}

// A relative folder text must not reach files of the current folder.
TEST_F(MigrationTest, RelativeDataFolderNamesNoFolder) {
    const QByteArray source = crlf({"[user0]", "usrnr=0", "aktiv=True", ""});
    tmp.write(sourceName(), source);
    const QString cwd = QDir::currentPath();
    // From here "data/" would resolve to the real source file. Without the change the test would
    // pass without proving anything, hence the ASSERT.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    auto m = fresh();
    m->migratesetup(QStringLiteral("data/"));
    m->migratesetup(QString());
    // The current folder belongs to the whole process, so it is put back before the checks.
    QDir::setCurrent(cwd);
    EXPECT_EQ(m->setupresult(), TQZMigration::NothingToDo);
    EXPECT_EQ(tmp.read(sourceName()), source);
    EXPECT_EQ(entries(QStringLiteral("data")), QStringList{QStringLiteral("QZ2XSystemSetup.qzw")});
}

// A folder in the header's place cannot be replaced, not even by root.
TEST_F(MigrationTest, FailedCopyShowsTheMessageAndKeepsTheConvertedSource) {
    tmp.write(iniName(), iniWithZone());
    tmp.write(sourceName(), crlf({"[user0]", "usrnr=0", "aktiv=True", "valid=t", ""}));
    tmp.mkdir(targetName());
    auto m = fresh();
    m->migrateini();
    EXPECT_EQ(m->iniresult(), TQZMigration::Converted);
    // A folder in the target's place does not count as an existing header: the migration goes on
    // and fails at the copy. One failed step is enough to make lastok false, although the settings
    // file was converted.
    EXPECT_EQ(m->setupresult(), TQZMigration::CopyFailed);
    EXPECT_FALSE(m->lastok());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Copying QZ2XSystemSetup to QZ3XSystemSetup failed")});
    EXPECT_EQ(tmp.read(sourceName()), crlf({"[user0]", "usrnr=0", "aktiv=1", "valid=1", "exists=0", ""}));
    EXPECT_TRUE(QFileInfo(tmp.file(targetName())).isDir());
    EXPECT_TRUE(logText().contains(QStringLiteral("Copying QZ2XSystemSetup to QZ3XSystemSetup failed")));
    EXPECT_EQ(entries(QStringLiteral("data")),
              (QStringList{QStringLiteral("QZ2XSystemSetup.qzw"), QStringLiteral("QZ3XSystemSetup.qzw")}));
}

// A write back that fails leaves the file byte for byte as it was, says so, and leaves nothing
// beside it; the settings file and the setup file each keep their own result.
TEST_F(MigrationTest, FailedWriteBackLeavesTheOriginal) {
    struct Case {
        const char* name;
        bool bigIni;
        bool bigSetup;
        TQZMigration::Result ini;
        TQZMigration::Result setup;
    };
    // The two steps are independent: when the settings file cannot be written, the setup file is
    // still converted, and the other way round.
    const std::vector<Case> cases = {
        {"settings file", true, false, TQZMigration::WriteFailed, TQZMigration::Converted},
        {"setup file", false, true, TQZMigration::Converted, TQZMigration::WriteFailed},
    };
    const QByteArray smallSetup = crlf({"[user0]", "usrnr=0", "aktiv=True", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round leaves a header, which would turn the second round's WriteFailed into
        // NothingToDo.
        QFile::remove(tmp.file(targetName()));
        const QByteArray ini = iniWithZone(c.bigIni ? padding() : QByteArray());
        const QByteArray setup = c.bigSetup ? smallSetup + padding() : smallSetup;
        tmp.write(iniName(), ini);
        tmp.write(sourceName(), setup);
        // Both rounds log to the same folder, so the length of the earlier text is used below to
        // cut out what this round added.
        const QString before = logText();
        auto m = fresh();
        {
            // Set after the test files are written, since a padded one is larger than the limit;
            // the block ends its life before the checks.
            const FileSizeLimit limit(kLimit);
            m->migrateini();
        }
        EXPECT_EQ(m->iniresult(), c.ini);
        EXPECT_EQ(m->setupresult(), c.setup);
        EXPECT_FALSE(m->lastok());
        if (c.bigIni) {
            EXPECT_EQ(tmp.read(iniName()), ini);
        }
        if (c.bigSetup) {
            EXPECT_EQ(tmp.read(sourceName()), setup);
            // No header from the unconverted file: it would stop every later migration.
            EXPECT_EQ(entries(QStringLiteral("data")), QStringList{QStringLiteral("QZ2XSystemSetup.qzw")});
        } else {
            EXPECT_EQ(tmp.read(targetName()),
                      crlf({"[user0]", "usrnr=0", "aktiv=1", "valid=0", "exists=0", ""}));
        }
        const QString failed = (c.bigIni ? tmp.file(iniName()) : tmp.file(sourceName()));
        const QString logged = logText().mid(before.size());
        EXPECT_TRUE(logged.contains(QStringLiteral("writing ") + failed + QStringLiteral(" failed")))
            << str(logged);
        // The exact list shows that the failed write left no temporary file beside the settings
        // file.
        EXPECT_EQ(entries(QStringLiteral("public/Kavlo/Kavlo3x")),
                  (QStringList{QStringLiteral("Kavlo-Logfiles"), QStringLiteral("QZ2X.ini")}));
    }
    // A failed write back goes to the log alone, unlike a failed copy, which also shows a message.
    EXPECT_TRUE(messages.isEmpty());
}

// No settings file, or one that cannot be read: nothing is made in its place.
TEST_F(MigrationTest, MissingOrUnreadableSettingsFile) {
    {
        auto m = fresh();
        m->migrateini();
        EXPECT_EQ(m->iniresult(), TQZMigration::NothingToDo);
        EXPECT_TRUE(m->lastok());
        // Not even a log folder appears, as a missing settings file is no error.
        EXPECT_TRUE(entries(QStringLiteral("public/Kavlo/Kavlo3x")).isEmpty());
    }
    // A folder at this path exists but cannot be read as a file, which gives ReadFailed instead of
    // NothingToDo.
    tmp.mkdir(iniName());
    tmp.write(sourceName(), crlf({"[user0]", "usrnr=0", "aktiv=True", ""}));
    auto m = fresh();
    m->migrateini();
    EXPECT_EQ(m->iniresult(), TQZMigration::ReadFailed);
    EXPECT_FALSE(m->lastok());
    EXPECT_TRUE(QFileInfo(tmp.file(iniName())).isDir());
    EXPECT_TRUE(logText().contains(QStringLiteral("cannot read ") + tmp.file(iniName())));
    // Without readable settings no data folder is known, so the setup file keeps its True.
    EXPECT_EQ(tmp.read(sourceName()), crlf({"[user0]", "usrnr=0", "aktiv=True", ""}));
    EXPECT_TRUE(messages.isEmpty());
}

}  // namespace
}  // namespace kavlo
