// The file manager's sequence and both deletion phases, driven tick by tick on a pinned clock and a
// fake free-space query, over real files in the installation's CAN-Data folder.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/TempDir.h"
#include "utilities/FManager30Main.h"

using namespace kavlo;
using kavlo::filemanager::TMain;
using kavlo::testing::NowGuard;
using kavlo::testing::waitUntil;

namespace {

// Runs the file manager form against real, back-dated files and checks what it deletes, what it
// shows and when it closes. The fixture resets the shared installation and writes fresh settings
// before a test; make() then lays out files, build() creates the form with a faked free-space
// answer, and run() steps it by calling the handler of the active timer. Ages are relative to
// kNow, so tests that depend on them hold a NowGuard while the form works. The last test leaves
// the stepping to the real timers instead.
kavlo::testing::InProcessInstallation& inst() {
    return kavlo::testing::inProcessInstallation();
}
// The comma expression calls inst() during static initialisation, ahead of the first test. The
// value itself is not used.
[[maybe_unused]] const bool kInstalled = (inst(), true);

// A whole day: ages of whole days give exact file times.
const TDateTime kNow = encodeDateTime(2026, 12, 16);

// The trailing slash is required, because make() appends the file name directly.
QString can() {
    return inst().data + QStringLiteral("CAN-Data/");
}

struct Entry {
    QString name;
    double age;  // days before kNow
    // Creates a directory under a data file's name: it matches the pattern but cannot be deleted
    // as a file.
    bool folder = false;
};

// A failed ASSERT in here leaves this helper and not the calling test; the failure is still
// recorded.
void make(const QString& folder, const Entry& e) {
    const QString path = folder + e.name;
    if (e.folder) {
        ASSERT_TRUE(QDir().mkpath(path));
    } else {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The file object has gone out of scope by now, so closing it cannot disturb the time set
    // here. Date values count in days, which makes an age of 1.0 / 1440 one minute.
    ASSERT_TRUE(files::setModificationTime(path, kNow - e.age));
}

QStringList remaining() {
    // Folders are listed too, otherwise the undeletable directory would be missing from the
    // result.
    return files::listFolder(can(), QStringLiteral("*"), files::ListOptions{.filesOnly = false});
}

// Names sort in order of time, which the tests rely on for "first file". Index 125 is five days
// and five hours on, giving QZ20CAN2020010605.CAN for the 2.x pattern.
QString hourly(const char* prefix, int index, const char* ext) {
    // Hour `index` after 2020-01-01 00:00, as the writers name their files.
    const DateTimeParts d = decodeDateTime(encodeDateTime(2020, 1, 1) + index / 24.0 + 1e-7);
    return QString::asprintf("%s%04d%02d%02d%02d.%s", prefix, d.year, d.month, d.day, d.hour, ext);
}

class FileManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(inst().reset().inidir, inst().ini);
        TLanguage::reset();
        ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                                    inst().ini + QStringLiteral("qz3xlanguage.qzw"), false));
        writeSettings(inst().data);
        m_qzfe = std::make_unique<TQZFE>();
        // The global is a plain pointer; ownership stays with m_qzfe.
        QZFE = m_qzfe.get();
    }
    void TearDown() override {
        // The form goes first, while QZFE still points to a live object. Left to the destructor
        // the order would be reversed, since m_qzfe is declared after fm and would be destroyed
        // before it.
        fm.reset();
        QZFE = nullptr;
        m_qzfe.reset();
        TLanguage::reset();
    }

    // Static and separate from SetUp so that a test can switch to another data folder midway.
    static void writeSettings(const QString& datadir) {
        TSettings& s = TSettings::instance();
        properties& p = s.current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = datadir;
        kavlo::testing::setNoControllers(p);
        ASSERT_TRUE(s.writesettings()) << s.lastmessage().toStdString();
    }

    // The form with `free` of 1000 bytes free (no value: the size cannot be read).
    void build(std::function<std::optional<files::DiskSpace>()> space) {
        fm = std::make_unique<TMain>();
        // The folder asked about is ignored. The function is evaluated anew on each query, so a
        // fake can report more space as files disappear.
        fm->setdiskspacequery([space](const QString&) { return space(); });
    }
    void build(std::optional<std::uint64_t> free) {
        build([free]() -> std::optional<files::DiskSpace> {
            if (!free) return std::nullopt;
            // Free bytes first, then the total: 250 stands for 25 %.
            return files::DiskSpace{*free, 1000};
        });
    }

    // Runs the sequence to its end by calling the handler of whichever timer is enabled; returns
    // every message the label showed, in order.
    QStringList run() {
        QStringList shown;
        // Records the label only when it differs from the last entry, so a message that stays up
        // over many ticks appears once.
        auto look = [&] {
            if (shown.isEmpty() || shown.back() != fm->Label2->text()) shown << fm->Label2->text();
        };
        fm->FormActivate();
        look();
        // The bound turns a sequence that does not finish into a failed check on closed() below
        // instead of a hang.
        for (int i = 0; i < 100000 && !fm->closed(); ++i) {
            int enabled = 0;
            for (const QTimer* t : {&fm->ablauf, &fm->removeold, &fm->diskleeren}) enabled += t->isActive();
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(enabled, 1) << "one timer at a time";
            if (fm->removeold.isActive()) {
                fm->removeoldTimer();
            } else if (fm->diskleeren.isActive()) {
                fm->diskleerenTimer();
            } else if (fm->ablauf.isActive()) {
                fm->ablaufTimer();
            } else {
                // With no timer active nothing can advance the form any more.
                break;
            }
            look();
        }
        EXPECT_TRUE(fm->closed());
        return shown;
    }

    std::unique_ptr<TMain> fm;
    std::unique_ptr<TQZFE> m_qzfe;
};

QString text(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}

struct AgeCase {
    const char* name;
    std::optional<std::uint64_t> free;  // of 1000
    std::vector<Entry> files;
    // Total over both phases.
    int deleted;
    // Without the queue file, which the test adds itself.
    QStringList kept;
};

TEST_F(FileManager, EachPhaseTakesTheFirstFileOfEachPatternWhileItIsOldEnough) {
    NowGuard now(kNow);
    // Far beyond both age limits, but its name fits neither deletion pattern, so it has to survive
    // every case.
    const Entry queue{QStringLiteral("QZ20SendCAN20190101A0F3.CAN"), 2000};
    // With enough space only files older than 366 days go, and the limit itself stays. Below 20 %
    // the limit falls to 90 days. Files are taken in name order and a pattern stops at its first
    // file that is too young, so the 200-day file shields the 400-day one behind it. In the 10 %
    // case the 400-day file goes in the first phase, those of 91 and 95 days in the second, and
    // the one of exactly 90 days stays: three deleted.
    const std::vector<AgeCase> cases = {
        {"366.0 days stay, a minute more goes",
         900,
         {{QStringLiteral("QZ3xCAN2025121500.CAN3"), 366.0 + 1.0 / 1440},
          {QStringLiteral("QZ3xCAN2025121600.CAN3"), 366.0}},
         1,
         {QStringLiteral("QZ3xCAN2025121600.CAN3")}},
        {"a young first 2.x file keeps the older ones behind it",
         900,
         {{QStringLiteral("QZ20CAN2020010100.CAN"), 200},
          {QStringLiteral("QZ20CAN2020010200.CAN"), 400},
          {QStringLiteral("QZ3xCAN2020010100.CAN3"), 400},
          {QStringLiteral("QZ3xCAN2020010200.CAN3"), 390},
          {QStringLiteral("QZ3xCAN2020010300.CAN3"), 380},
          {QStringLiteral("QZ3xCAN2020010400.CAN3"), 100}},
         3,
         {QStringLiteral("QZ20CAN2020010100.CAN"), QStringLiteral("QZ20CAN2020010200.CAN"),
          QStringLiteral("QZ3xCAN2020010400.CAN3")}},
        {"25 % free keeps 300-day files",
         250,
         {{QStringLiteral("QZ20CAN2020010100.CAN"), 300}, {QStringLiteral("QZ3xCAN2020010100.CAN3"), 300}},
         0,
         {QStringLiteral("QZ20CAN2020010100.CAN"), QStringLiteral("QZ3xCAN2020010100.CAN3")}},
        {"exactly 20 % free is enough",
         200,
         {{QStringLiteral("QZ3xCAN2020010100.CAN3"), 300}},
         0,
         {QStringLiteral("QZ3xCAN2020010100.CAN3")}},
        {"low space takes files over 90 days only",
         100,
         {{QStringLiteral("QZ20CAN2020010100.CAN"), 91},
          {QStringLiteral("QZ20CAN2020010200.CAN"), 90},
          {QStringLiteral("QZ3xCAN2020010100.CAN3"), 400},
          {QStringLiteral("QZ3xCAN2020010200.CAN3"), 95}},
         3,
         {QStringLiteral("QZ20CAN2020010200.CAN")}},
        {"an unreadable size deletes nothing on its account",
         std::nullopt,
         {{QStringLiteral("QZ3xCAN2020010100.CAN3"), 300}},
         0,
         {QStringLiteral("QZ3xCAN2020010100.CAN3")}},
        {"an undeletable first file ends its pattern, the other goes on",
         900,
         {{QStringLiteral("QZ3xCAN2019010100.CAN3"), 1000, true},
          {QStringLiteral("QZ3xCAN2019010200.CAN3"), 999},
          {QStringLiteral("QZ20CAN2019010100.CAN"), 1000},
          {QStringLiteral("QZ20CAN2019010200.CAN"), 999}},
         2,
         {QStringLiteral("QZ3xCAN2019010100.CAN3"), QStringLiteral("QZ3xCAN2019010200.CAN3")}},
        {"an empty folder", 100, {}, 0, {}},
    };
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        kavlo::testing::emptyFolder(can());
        make(can(), queue);
        for (const Entry& e : c.files) make(can(), e);
        build(c.free);
        run();
        EXPECT_EQ(fm->deleted(), c.deleted);
        QStringList kept = c.kept;
        kept << queue.name;
        // Sorted to match the listing, as the queue file's name belongs between the 2.x and 3.x
        // files.
        kept.sort();
        EXPECT_EQ(remaining(), kept);
        EXPECT_EQ(fm->Label2->text(), QString::number(c.deleted) + QLatin1Char(' ') + text(93));
    }
}

TEST_F(FileManager, LowSpaceDeletesTheOldestOfEachPatternUntilTwentyPercentAreFree) {
    NowGuard now(kNow);
    // 250 files per pattern, one an hour, the first ten of each over 366 days old, the rest over 90.
    for (int i = 0; i < 250; ++i) {
        // Indexes 0 to 9 are 400 down to 391 days old; 10 to 249 run from 295 down to 175.5, too
        // young for the first phase but all within reach of the second.
        const double age = i < 10 ? 400 - i : 300 - i * 0.5;
        make(can(), {hourly("QZ20CAN", i, "CAN"), age});
        make(can(), {hourly("QZ3xCAN", i, "CAN3"), age});
    }
    // Every deleted file frees 4 of 10,000 bytes; 10 % free at the start.
    build([]() -> std::optional<files::DiskSpace> {
        // The pattern covers both kinds of file, 500 at the start. The 20 deletions of the first
        // phase bring free space to 1,080, and 2,000 is reached after 250.
        const auto count = std::uint64_t(files::listFolder(can(), QStringLiteral("QZ*CAN*")).size());
        return files::DiskSpace{1000 + (500 - count) * 4, 10000};
    });
    const QStringList shown = run();
    // Both phases count: 20 old files, then pairs until 2,000 bytes are free.
    EXPECT_EQ(fm->deleted(), 250);
    const QStringList left = files::listFolder(can(), QStringLiteral("QZ*CAN*"));
    ASSERT_EQ(left.size(), 250);
    // Of the 250 deletions each pattern bears 125: ten old files and 115 from the pairs. Index 125
    // is therefore the oldest left.
    EXPECT_EQ(left.first(), hourly("QZ20CAN", 125, "CAN"));
    EXPECT_EQ(left[125], hourly("QZ3xCAN", 125, "CAN3"));
    EXPECT_TRUE(shown.contains(text(94)));
    EXPECT_EQ(shown.last(), QStringLiteral("250 ") + text(93));
}

TEST_F(FileManager, LowSpaceStopsWhenNoFileOverNinetyDaysIsLeft) {
    NowGuard now(kNow);
    // Ages 120 down to 101 days, so these fall to the second phase alone.
    for (int i = 0; i < 20; ++i) make(can(), {hourly("QZ3xCAN", i, "CAN3"), 120.0 - i});
    for (int i = 20; i < 25; ++i) make(can(), {hourly("QZ3xCAN", i, "CAN3"), 30});
    // Free space stays at 5 % whatever is deleted, so the phase can end only by running out of
    // files old enough.
    build(std::optional<std::uint64_t>(50));
    run();
    EXPECT_EQ(fm->deleted(), 20);
    EXPECT_EQ(files::listFolder(can(), QStringLiteral("QZ3xCAN*")).size(), 5);
}

TEST_F(FileManager, WithoutDataFolderNeitherPhaseLooksAnywhere) {
    NowGuard now(kNow);
    // The name built on "none" would be noneCAN-Data/ of the working folder.
    kavlo::testing::TempDir cwd;
    const QString trap = cwd.mkdir(QStringLiteral("noneCAN-Data"));
    make(trap, {QStringLiteral("QZ3xCAN2019010100.CAN3"), 1000});
    // The counterpart for an empty data folder setting, where the relative name would be
    // CAN-Data/.
    const QString trap2 = cwd.mkdir(QStringLiteral("CAN-Data"));
    make(trap2, {QStringLiteral("QZ3xCAN2019010100.CAN3"), 1000});
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // Relative names now resolve inside the temporary folder, so a wrongly built path would hit
    // the traps.
    ASSERT_EQ(::chdir(QFile::encodeName(cwd.path()).constData()), 0);
    for (const char* datadir : {"none", ""}) {
        SCOPED_TRACE(datadir);
        writeSettings(QLatin1String(datadir));
        // Zero bytes free makes the low-space phase due as well, so both phases are put to the
        // test.
        build(std::optional<std::uint64_t>(0));
        run();
        EXPECT_EQ(fm->deleted(), 0);
    }
    // The working folder belongs to the whole process and has to be put back for later tests, and
    // before the temporary folder goes away.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(files::fileExists(trap + QStringLiteral("QZ3xCAN2019010100.CAN3")));
    EXPECT_TRUE(files::fileExists(trap2 + QStringLiteral("QZ3xCAN2019010100.CAN3")));
}

TEST_F(FileManager, StartShowsTheTextsAndALaterActivationStartsNothingAgain) {
    NowGuard now(kNow);
    make(can(), {QStringLiteral("QZ20CAN2019010100.CAN"), 1000});
    make(can(), {QStringLiteral("QZ3xCAN2019010200.CAN3"), 1000});
    build(std::optional<std::uint64_t>(900));
    EXPECT_EQ(fm->windowTitle(), QStringLiteral("Kavlo for Windows - Filemanager"));
    EXPECT_TRUE(fm->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(fm->size(), QSize(622, 388));
    fm->show();
    // Stopped here so that finding it active below proves that the activation started it.
    fm->ablauf.stop();
    fm->FormActivate();
    EXPECT_EQ(fm->Label1->text(), text(90));
    EXPECT_EQ(fm->Label2->text(), text(91));
    EXPECT_EQ(fm->Button1->text(), text(95));
    EXPECT_EQ(fm->Button2->text(), text(101));
    EXPECT_FALSE(fm->Image2->isVisible());
    EXPECT_FALSE(fm->Image3->isVisible());
    EXPECT_TRUE(fm->Label4->text().startsWith(QStringLiteral("V ")));
    // Centred: half the form's width less half the label's, each half truncated.
    EXPECT_EQ(fm->Label2->x(), 622 / 2 - fm->Label2->width() / 2);
    EXPECT_TRUE(fm->ablauf.isActive());
    EXPECT_TRUE(WindowPresence::exists(QStringLiteral("Kavlo for Windows - Filemanager")));

    // Two ticks lead from the start to the first deletion phase, which is also why step() is 2
    // further down.
    fm->ablaufTimer();
    fm->ablaufTimer();
    ASSERT_TRUE(fm->removeold.isActive());
    fm->removeoldTimer();
    // One tick takes one file from each pattern. The 3.x file comes second, so its path is the one
    // left in the label.
    EXPECT_EQ(fm->deleted(), 2);
    EXPECT_EQ(fm->Label3->text(), can() + QStringLiteral("QZ3xCAN2019010200.CAN3"));
    // Minimised and restored: a new activation leaves the sequence where it is.
    fm->Button1Click();
    EXPECT_TRUE(fm->windowState() & Qt::WindowMinimized);
    fm->setWindowState(Qt::WindowNoState);
    fm->FormActivate();
    EXPECT_EQ(fm->step(), 2);
    EXPECT_EQ(fm->deleted(), 2);
    EXPECT_TRUE(fm->removeold.isActive());
    EXPECT_FALSE(fm->ablauf.isActive());
    // The end of the low-space phase brings a minimised window back.
    fm->removeoldTimer();
    fm->ablaufTimer();
    fm->Button1Click();
    // With 90 % free there is nothing to do, so the phase ends on its first tick.
    fm->diskleerenTimer();
    EXPECT_FALSE(fm->windowState() & Qt::WindowMinimized);
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it, to look at.
    if (const auto dir = envValue("KAVLO_SCREENSHOT_DIR"))
        fm->grab().save(*dir + QStringLiteral("/filemanager.png"));
    // Close ends everything at once.
    fm->Button2Click();
    EXPECT_TRUE(fm->closed());
    EXPECT_FALSE(fm->ablauf.isActive() || fm->removeold.isActive() || fm->diskleeren.isActive());
}

TEST_F(FileManager, EmptyFolderTimelineOnTheRealTimers) {
    build(std::optional<std::uint64_t>(900));
    // The timeline in the sequence timer's own ticks of two seconds: the count at 8 s, the end at 10 s.
    EXPECT_EQ(fm->ablauf.interval(), 2000);
    struct Seen {
        int tick;
        QString text;
    };
    std::vector<Seen> seen;
    int ticks = 0;
    // Qt calls slots in the order they were connected, so this one runs after the form's own
    // handler and sees the label as that tick left it.
    QObject::connect(&fm->ablauf, &QTimer::timeout, fm.get(), [&] {
        ++ticks;
        if (seen.empty() || seen.back().text != fm->Label2->text()) seen.push_back({ticks, fm->Label2->text()});
    });
    // FormActivate is not called here: showing the window has to set the sequence going by itself.
    fm->show();
    // About 10 s are expected; the 60 s leave room for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return fm->closed(); }, std::chrono::seconds(60)));
    QStringList texts;
    for (const Seen& s : seen) texts << s.text;
    // The low-space message, text 94, is absent because 90 % is free.
    EXPECT_EQ(texts, (QStringList{text(91), text(92), text(96), QStringLiteral("0 ") + text(93)}));
    ASSERT_EQ(seen.size(), 4u);
    // Tick 4 of two seconds is the 8 s mark; the fifth and last tick closes the form at 10 s.
    // Ticks of the two deletion timers are not counted.
    EXPECT_EQ(seen[3].tick, 4);
    EXPECT_EQ(ticks, 5);
}

}  // namespace
