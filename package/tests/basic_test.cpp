/*
 * Exercises TQZ3xBasic through GoogleTest: its folders, stopwatch, log files, process helpers,
 * version text, form positions and picture routines. Results hang on process-wide state, namely
 * the environment variables in kFolderVars and the settable clock of kavlo::clock, so the tests
 * set that state first, call the component, and put the clock back at the end. The ini folder
 * links many of the groups: it is derived from the environment, and log files and saved form
 * positions go below it. Because a folder once found is kept by the component, the variables have
 * to be in place before the first call that asks for it. Temporary folders keep the written files
 * apart from the user's own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using kavlo::TQZ3xBasic;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// The variables the folder search can depend on. Tests guard the whole list and not just the ones
// they set, so a value from the surrounding session can't decide a result.
const std::initializer_list<const char*> kFolderVars = {"PUBLIC", "ALLUSERSPROFILE", "XDG_DATA_HOME", "HOME"};

// A base component whose program folder can be pointed elsewhere.
class Basic : public TQZ3xBasic {
public:
    void setHome(const QString& dir) { m_homedir = dir; }
};

}  // namespace

TEST(BasicFolders, InidirFromEnvironment) {
    TempDir tmp;
    const QString pub = tmp.mkdir(QStringLiteral("public"));
    const QString all = tmp.mkdir(QStringLiteral("allusers"));
    const QString xdg = tmp.mkdir(QStringLiteral("xdg"));
    struct Case {
        const char* what;
        std::optional<QString> publicVar, allUsers, xdgHome;
        QString expected;
    };
    // An unset or empty variable hands over to the next one, but a variable that names a missing
    // folder ends the search with an empty result. So PUBLIC pointing at "missing" gives an empty
    // string even though ALLUSERSPROFILE is usable.
    const Case cases[] = {
        {"PUBLIC set", pub, all, xdg, pub + QStringLiteral("Kavlo/Kavlo3x/")},
        {"PUBLIC unset", std::nullopt, all, xdg, all + QStringLiteral("Kavlo/Kavlo3x/")},
        {"PUBLIC empty", QString(), all, xdg, all + QStringLiteral("Kavlo/Kavlo3x/")},
        {"PUBLIC names a missing folder: no fallback", tmp.file(QStringLiteral("missing")), all, xdg, QString()},
        {"both unset: the desktop data folder", std::nullopt, std::nullopt, xdg, xdg + QStringLiteral("Kavlo/Kavlo3x/")},
        {"ALLUSERSPROFILE names a missing folder", std::nullopt, tmp.file(QStringLiteral("gone")), xdg, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard guard(kFolderVars);
        EnvGuard::set("PUBLIC", c.publicVar);
        EnvGuard::set("ALLUSERSPROFILE", c.allUsers);
        EnvGuard::set("XDG_DATA_HOME", c.xdgHome);
        // Made anew for each case and only after the variables are set, since an instance that has
        // found its folder would keep giving the first case's answer.
        TQZ3xBasic basic;
        EXPECT_EQ(basic.inidir(), c.expected);
        // The test creates just the outer folders, so a non-empty answer also means that inidir()
        // has made the two levels below.
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(kavlo::files::folderExists(c.expected));
        }
    }
}

// Only a successful search is remembered. The same instance first finds nothing, then picks up
// PUBLIC once it is set, and from then on ignores changes.
TEST(BasicFolders, EmptyInidirIsTriedAgain) {
    TempDir tmp;
    EnvGuard guard(kFolderVars);
    for (const char* n : kFolderVars) unsetenv(n);
    TQZ3xBasic basic;
    EXPECT_EQ(basic.inidir(), QString());
    // Without a folder the ini name is empty as well, rather than a bare file name that would land
    // in the current folder.
    EXPECT_TRUE(basic.inifilename().isEmpty());
    EnvGuard::set("PUBLIC", tmp.path());
    EXPECT_EQ(basic.inidir(), tmp.path() + QStringLiteral("Kavlo/Kavlo3x/"));
    // Once found, the folder is kept even when the variable changes.
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("other")));
    EXPECT_EQ(basic.inidir(), tmp.path() + QStringLiteral("Kavlo/Kavlo3x/"));
}

TEST(BasicFolders, HomedirAndIniName) {
    TempDir tmp;
    EnvGuard guard(kFolderVars);
    EnvGuard::set("PUBLIC", tmp.path());
    TQZ3xBasic basic;
    const QString home = basic.homedir();
    ASSERT_TRUE(home.endsWith(QLatin1Char('/')));
    // The program folder is recognised by the test executable lying in it, and the ini file takes
    // its name from that executable. Renaming the test target breaks both expectations.
    EXPECT_TRUE(kavlo::files::fileExists(home + QStringLiteral("package_basic_tests")));
    EXPECT_EQ(basic.inifilename(), basic.inidir() + QStringLiteral("package_basic_tests.ini"));
    EXPECT_TRUE(basic.setdbdir(QStringLiteral("/data/x")));
    EXPECT_EQ(basic.getdbdir(), QStringLiteral("/data/x"));
}

// zeit(true, n) starts stopwatch n and returns 0, zeit(false, n) returns the ticks since then. The
// difference is taken in unsigned 32 bits, so it survives the wrap: 0x00000100 - 0xFFFFFF00 =
// 0x200. Numbers 10 and 12 lie outside the range and yield 0.
TEST(BasicStopwatch, Zeit) {
    TQZ3xBasic basic;
    kavlo::clock::setTickCount(0xFFFFFF00u);
    EXPECT_EQ(basic.zeit(true, 3), 0u);
    kavlo::clock::setTickCount(0x00000100u);  // wrapped
    EXPECT_EQ(basic.zeit(false, 3), 0x200u);
    EXPECT_EQ(basic.zeit(true, 10), 0u);
    EXPECT_EQ(basic.zeit(false, 12), 0u);
    EXPECT_EQ(basic.zeit(false, 3), 0x200u);  // untouched by the out-of-range calls
    kavlo::clock::setTickCount(std::nullopt);
}

TEST(BasicFiles, FilesizeKeepsPosition) {
    TempDir tmp;
    const QString p = tmp.write(QStringLiteral("f.bin"), QByteArray(1234, 'x'));
    TQZ3xBasic basic;
    EXPECT_EQ(basic.filesize(nullptr), 0u);
    std::FILE* f = std::fopen(QFile::encodeName(p).constData(), "rb");
    ASSERT_NE(f, nullptr);
    // Any offset other than the start or the end will do; it shows that measuring the size puts
    // the read position back where the caller had it.
    std::fseek(f, 100, SEEK_SET);
    EXPECT_EQ(basic.filesize(f), 1234u);
    EXPECT_EQ(std::ftell(f), 100);
    std::fclose(f);
}

// --- log files ---

class BasicLog : public ::testing::Test {
protected:
    // Asking for inidir() here fixes the component's folder inside tmp before the first log entry.
    // The guard member is constructed before this runs, so PUBLIC is changed only while guarded.
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.path());
        // Pinned mid-month so the file name is known.
        kavlo::clock::setNow(kavlo::encodeDateTime(2026, 12, 15, 10, 30, 0));
        folder = basic.inidir() + QStringLiteral("Kavlo-Logfiles/");
    }
    void TearDown() override { kavlo::clock::setNow(std::nullopt); }
    // A file that can't be opened reads as empty, so a missing log shows up as a failed
    // expectation on the contents.
    QByteArray logBytes(const QString& name) {
        QFile f(folder + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    EnvGuard guard{kFolderVars};
    TempDir tmp;
    TQZ3xBasic basic;
    QString folder;
};

// A line takes at most 510 bytes including its CR LF, and the cut falls between characters, not
// inside one. The three long texts need 600, 900 and 801 bytes in UTF-8 and so exceed the limit
// even without the prefix.
TEST_F(BasicLog, EntriesAreCutToWholeCharacters) {
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"short", QString(60, QLatin1Char('a'))},
        {"long ASCII", QString(600, QLatin1Char('b'))},
        {"long with three-byte characters", QString(300, QChar(0x20AC))},
        {"long with two-byte characters at odd offset", QStringLiteral("x") + QString(400, QChar(0x00E9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries are appended to the month's file, so it is removed to leave exactly one line per
        // case.
        QFile::remove(folder + QStringLiteral("T-2026-12.log"));
        basic.logfile(QStringLiteral("T"), c.text);
        const QByteArray bytes = logBytes(QStringLiteral("T-2026-12.log"));
        ASSERT_TRUE(bytes.endsWith("\r\n"));
        EXPECT_LE(bytes.size(), 510);
        EXPECT_EQ(bytes.count("\r\n"), 1);
        // Valid UTF-8 that decodes back to a prefix of the entry.
        const QString back = QString::fromUtf8(bytes.chopped(2));
        // A character cut in half would decode to the replacement character.
        EXPECT_FALSE(back.contains(QChar::ReplacementCharacter));
        const qsizetype sep = back.indexOf(QStringLiteral(" : "));
        ASSERT_GT(sep, 0);
        EXPECT_TRUE(c.text.startsWith(back.mid(sep + 3)));
        // The uncut line is rebuilt with the prefix found in the file, so the check doesn't depend
        // on how the time stamp is written.
        const QByteArray whole = basic.uni2utf(back.left(sep + 3) + c.text) + "\r\n";
        if (whole.size() <= 510) {
            EXPECT_EQ(bytes, whole);
        } else {
            // Of the 510 bytes at most two may stay unused: a three-byte character that doesn't
            // fit can leave one or two bytes free, hence 508.
            EXPECT_GE(bytes.size(), 508);
        }
    }
}

TEST_F(BasicLog, MonthlyFilesAndCleanup) {
    // This first entry also creates the log folder, which must exist before the November file can
    // be put into it.
    basic.logfile(QStringLiteral("Kavlo3x-Log"), QStringLiteral("first"));
    const QString nov = folder + QStringLiteral("Kavlo3x-Log-2026-11.log");
    // The temporary QFile closes at the end of the statement, so the modification time set below
    // is not disturbed by a later close.
    ASSERT_TRUE(QFile(nov).open(QIODevice::WriteOnly));
    // Ages are counted from the pinned clock, not from the system's time, because that is the
    // clock the cleanup is held against.
    const double now = kavlo::clock::now();
    // Last written half a day ago: kept.
    ASSERT_TRUE(kavlo::files::setModificationTime(nov, now - 0.5));
    basic.logfile(QStringLiteral("Kavlo3x-Log"), QStringLiteral("second"));
    EXPECT_TRUE(QFile::exists(nov));
    // Two days ago: the next entry removes it, the current month's file stays.
    ASSERT_TRUE(kavlo::files::setModificationTime(nov, now - 2.0));
    basic.logfile(QStringLiteral("Kavlo3x-Log"), QStringLiteral("third"));
    EXPECT_FALSE(QFile::exists(nov));
    EXPECT_EQ(logBytes(QStringLiteral("Kavlo3x-Log-2026-12.log")).count("\r\n"), 3);
}

// Cleanup picks files by the beginning of the name alone; neither the hyphen nor the .log ending
// is required. '+' is 0x2B and '-' is 0x2D, so "LinvarLog+old.txt" comes ahead of
// "LinvarLog-2026-12.log" in a sorted listing.
TEST_F(BasicLog, NameMerelyBeginningWithTheLogNameCounts) {
    basic.logfile(QStringLiteral("LinvarLog"), QStringLiteral("x"));
    // Sorts before the month file and is old: it counts as the oldest file of the name.
    const QString other = folder + QStringLiteral("LinvarLog+old.txt");
    ASSERT_TRUE(QFile(other).open(QIODevice::WriteOnly));
    ASSERT_TRUE(kavlo::files::setModificationTime(other, kavlo::clock::now() - 3.0));
    basic.logfile(QStringLiteral("LinvarLog"), QStringLiteral("y"));
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("LinvarLog-2026-12.log")));
}

TEST(BasicLogNoFolder, NothingIsWrittenWithoutIniFolder) {
    EnvGuard guard(kFolderVars);
    for (const char* n : kFolderVars) unsetenv(n);
    TempDir cwd;
    const QString before = QDir::currentPath();
    // The current folder is an empty temporary one, so an entry written to a relative path for
    // want of an ini folder would be seen there.
    QDir::setCurrent(cwd.path());
    TQZ3xBasic basic;
    basic.logfile(QStringLiteral("X"), QStringLiteral("lost"));
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// --- processes ---

namespace {

// Polls every 20 ms until the file has content and returns it as text; after the default 30000 ms,
// or 1500 tries, it returns an empty string. An existing but empty file counts as not ready,
// because the writing process creates it before filling it.
QString waitForFile(const QString& path, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 20) {
        QFile f(path);
        if (f.exists() && f.size() > 0 && f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
        QThread::msleep(20);
    }
    return {};
}

}  // namespace

TEST(BasicProcesses, StartApplicationFromTheProgramFolder) {
    TempDir tmp;
    Basic basic;
    basic.setHome(kavlo::testing::programDir());
    const QString report = tmp.file(QStringLiteral("report with space.txt"));
    ASSERT_TRUE(basic.StartApplication(QStringLiteral("kavlo_test_helper.exe write-cwd \"") + report +
                                       QStringLiteral("\"")));
    const QString text = waitForFile(report);
    ASSERT_FALSE(text.isEmpty());
    // The helper separates its fields with NUL characters, and the first one is its working
    // folder.
    const QStringList fields = text.split(QChar(0));
    ASSERT_GE(fields.size(), 4);
    // The program folder is the working folder; the quoted argument arrives whole.
    EXPECT_EQ(QDir(fields[0]).canonicalPath(), QDir(kavlo::testing::programDir()).canonicalPath());
    EXPECT_TRUE(text.contains(report));

    EXPECT_FALSE(basic.StartApplication(QStringLiteral("NoSuchProgram.exe")));
    EXPECT_FALSE(basic.StartApplication(QString()));
}

// The whole name has to match, including case, while an .exe ending makes no difference. The
// test's own name is checked with "at least 1", since other runs of the same program may be
// active.
TEST(BasicProcesses, CheckApplicationRunCountsByExactName) {
    TQZ3xBasic basic;
    EXPECT_GE(basic.CheckApplicationRun(QStringLiteral("package_basic_tests")), 1);
    EXPECT_GE(basic.CheckApplicationRun(QStringLiteral("package_basic_tests.exe")), 1);
    EXPECT_EQ(basic.CheckApplicationRun(QStringLiteral("PACKAGE_BASIC_TESTS")), 0);

    // A helper under a name nobody else uses, so parallel tests don't disturb the count.
    TempDir tmp;
    const QString name = QStringLiteral("kavlo-count-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(kavlo::files::copyFile(kavlo::testing::testHelperPath(), tmp.file(name), false));
    EXPECT_EQ(basic.CheckApplicationRun(name + QStringLiteral(".exe")), 0);
    QProcess second;
    second.start(tmp.file(name), {QStringLiteral("sleep"), QStringLiteral("20")});
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_EQ(basic.CheckApplicationRun(name + QStringLiteral(".exe")), 1);
    EXPECT_EQ(basic.CheckApplicationRun(name.toUpper()), 0);
    second.kill();
    // Waits until the killed process is really gone; otherwise the count below could still find
    // it.
    second.waitForFinished();
    EXPECT_EQ(basic.CheckApplicationRun(name), 0);
}

// --- version ---

TEST(BasicVersion, FromBuildAndExecutableTime) {
    const QString exe = kavlo::executablePath();
    const auto original = kavlo::files::modificationTime(exe);
    ASSERT_TRUE(original);
    ASSERT_TRUE(kavlo::files::setModificationTime(exe, kavlo::encodeDateTime(2018, 5, 23, 10, 12, 40)));
    TQZ3xBasic basic;
    const QString v = basic.version();
    const QString c = basic.copyright();
    // The real file time is put back before anything is compared, and no ASSERT stands between
    // changing and restoring it, so a failing comparison can't leave the executable with the false
    // date.
    kavlo::files::setModificationTime(exe, *original);
    EXPECT_EQ(v, QStringLiteral("V 3.0.Rel8/5/23/612"));
    EXPECT_EQ(c, QStringLiteral("2007-2018"));
}

// --- forms and pictures ---

namespace {

// Gives each test an empty ini folder and a form that has a place but is not shown. The object
// name matters: it is the ini section under which saveform and restoreform keep the position.
class BasicForms : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.path());
        form.setObjectName(QStringLiteral("TMainForm"));
        form.setGeometry(100, 100, 300, 200);
        screen = QGuiApplication::primaryScreen()->geometry();
    }
    EnvGuard guard{kFolderVars};
    TempDir tmp;
    TQZ3xBasic basic;
    QWidget form;
    QRect screen;
};

}  // namespace

TEST_F(BasicForms, SaveAndRestorePositions) {
    form.move(40, 60);
    form.resize(320, 240);
    basic.saveform(&form);
    kavlo::IniFile ini(basic.inifilename());
    EXPECT_EQ(ini.keys(QStringLiteral("TMainForm")),
              (QStringList{QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Width"),
                           QStringLiteral("Height"), QStringLiteral("WindowsState")}));
    EXPECT_EQ(ini.readInteger(QStringLiteral("TMainForm"), QStringLiteral("Top"), -1), 60);
    EXPECT_EQ(ini.readInteger(QStringLiteral("TMainForm"), QStringLiteral("WindowsState"), -1), 0);

    // A different widget with the same object name receives the saved place, which shows that the
    // name alone links a form to its entry. QRect takes left before top, so Left 40 and Top 60
    // appear as 40, 60.
    QWidget other;
    other.setObjectName(QStringLiteral("TMainForm"));
    other.setGeometry(0, 0, 50, 50);
    basic.restoreform(&other);
    EXPECT_EQ(other.frameGeometry(), QRect(40, 60, 320, 240));
}

TEST_F(BasicForms, AFormNeverShownKeepsItsSavedPlace) {
    // A form that a run neither showed nor placed stands at 0,0 only because nothing put it
    // anywhere: that is not saved over the place it had.
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "restored, never shown" : "never restored nor shown");
        kavlo::IniFile ini(basic.inifilename());
        ini.writeInteger(QStringLiteral("TNever"), QStringLiteral("Top"), 120);
        ini.writeInteger(QStringLiteral("TNever"), QStringLiteral("Left"), 90);
        ini.writeInteger(QStringLiteral("TNever"), QStringLiteral("Width"), 310);
        ini.writeInteger(QStringLiteral("TNever"), QStringLiteral("Height"), 220);
        ASSERT_TRUE(ini.save());
        QWidget never;
        never.setObjectName(QStringLiteral("TNever"));
        // In one round the widget carries the restored place when it is saved, in the other it
        // still has Qt's defaults. Both rounds must leave the numbers in the ini file as they
        // were.
        if (restored) basic.restoreform(&never);
        basic.saveform(&never);
        kavlo::IniFile after(basic.inifilename());
        EXPECT_EQ(after.readInteger(QStringLiteral("TNever"), QStringLiteral("Top"), -1), 120);
        EXPECT_EQ(after.readInteger(QStringLiteral("TNever"), QStringLiteral("Left"), -1), 90);
        EXPECT_EQ(after.readInteger(QStringLiteral("TNever"), QStringLiteral("Width"), -1), 310);
    }
}

TEST_F(BasicForms, RestoreKeepsFormsOnTheMonitor) {
    struct Case {
        const char* what;
        int top, left;
        QPoint expected;
    };
    // Position fields are given as top, left but the expected point as x, y. With the width of
    // 300, a left edge 400 before the monitor puts the right edge 100 before it, so the form moves
    // to the monitor's left edge. A form beyond the right side goes to the left edge too, and the
    // coordinate that was fine is kept.
    const Case cases[] = {
        {"top above the monitor", screen.top() - 500, 50, {50, screen.top()}},
        {"right edge left of the monitor", 80, screen.left() - 400, {screen.left(), 80}},
        {"left beyond the monitor", 80, screen.right() + 50, {screen.left(), 80}},
        {"inside", 80, 50, {50, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavlo::IniFile ini(basic.inifilename());
        ini.writeInteger(QStringLiteral("TMainForm"), QStringLiteral("Top"), c.top);
        ini.writeInteger(QStringLiteral("TMainForm"), QStringLiteral("Left"), c.left);
        ini.writeInteger(QStringLiteral("TMainForm"), QStringLiteral("Width"), 300);
        ini.writeInteger(QStringLiteral("TMainForm"), QStringLiteral("Height"), 200);
        ASSERT_TRUE(ini.save());
        basic.restoreform(&form);
        EXPECT_EQ(form.frameGeometry().topLeft(), c.expected);
    }
}

// With nothing saved yet, each value falls back to what the form has at the moment.
TEST_F(BasicForms, MissingKeysKeepTheFormsValues) {
    basic.restoreform(&form);
    EXPECT_EQ(form.frameGeometry(), QRect(100, 100, 300, 200));
}

TEST_F(BasicForms, SaveGivesUpAfterASecond) {
    // A folder where the ini file should be: every attempt fails.
    ASSERT_TRUE(QDir().mkpath(basic.inifilename()));
    // The second counts the platform tick: held at the start, at the limit, then past it.
    const std::uint32_t start = 0xFFFFFE00u;  // the tick wraps within the second
    kavlo::clock::setTickCount(start);
    std::atomic<bool> returned{false};
    bool triedOnAtTheLimit = false;
    bool gaveUpPastIt = false;
    // saveform blocks the main thread, where the widget belongs, so a second thread moves the
    // clock. At exactly 1000 elapsed ticks the save must still be trying, at 1001 it must give up.
    // `returned` is atomic because both threads use it at once; the two plain flags are read only
    // after join().
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kavlo::clock::setTickCount(start + 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        triedOnAtTheLimit = !returned.load();
        kavlo::clock::setTickCount(start + 1001);
        // Allows up to 3000 * 10 ms = 30 seconds of real time, so a busy machine doesn't fail the
        // test.
        for (int i = 0; i < 3000 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gaveUpPastIt = returned.load();
        if (!gaveUpPastIt) kavlo::clock::setTickCount(start + 1'000'000);  // ends a save that waits longer
    });
    basic.saveform(&form);
    returned = true;
    mover.join();
    // Done after join(), or the other thread could set the tick again and leave it fixed for later
    // tests.
    kavlo::clock::setTickCount(std::nullopt);
    EXPECT_TRUE(triedOnAtTheLimit);
    EXPECT_TRUE(gaveUpPastIt);
}

TEST(BasicPictures, Bmp2RgnColumnsOfOpaquePixels) {
    // Pixel (0,0) sets the transparent colour. Columns: T X T X | X X X X | T T T T
    QImage img(3, 4, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it is filled before single pixels are set.
    img.fill(Qt::white);
    img.setPixel(0, 1, qRgb(0, 0, 0));
    img.setPixel(0, 3, qRgb(0, 0, 0));
    for (int y = 0; y < 4; ++y) img.setPixel(1, y, qRgb(200, 0, 0));
    TQZ3xBasic basic;

    // A run ended by a transparent pixel takes that pixel's row too; a run to the end of the
    // column reaches one row past it.
    QRegion plain = QRegion(0, 1, 1, 2) + QRegion(0, 3, 1, 2) + QRegion(1, 0, 1, 5);
    // The size is ignored when scaling is off. In column 0 the pixel in row 1 ends at the
    // transparent row 2, giving rows 1 to 2; the one in row 3 runs to the bottom, giving rows 3 to
    // 4.
    EXPECT_EQ(basic.Bmp2Rgn(img, QSize(30, 30), false), plain);

    // Scaled twice: rectangles stay one pixel wide.
    QRegion scaled = QRegion(0, 2, 1, 3) + QRegion(0, 6, 1, 3) + QRegion(2, 0, 1, 9);
    // Both factors are 2 (6 / 3 and 8 / 4). First and last row are scaled and the last still
    // counts: rows 1 to 2 become 2 to 4, a height of 3, and rows 0 to 4 become 0 to 8, a height of
    // 9.
    EXPECT_EQ(basic.Bmp2Rgn(img, QSize(6, 8), true), scaled);

    EXPECT_TRUE(basic.Bmp2Rgn(QImage(), QSize(6, 8), true).isEmpty());
}

// A combining mark such as U+0301 takes no width of its own, so decodeCG puts a backspace (0x08)
// in front of it; the ordinary letters pass unchanged.
TEST(BasicPictures, DecodeCGMarksZeroWidthCharacters) {
    TQZ3xBasic basic;
    const QString out = basic.decodeCG(QStringLiteral("ab") + QChar(0x0301));
    EXPECT_EQ(out, QStringLiteral("ab") + QChar(0x08) + QChar(0x0301));
}
