// The viewer's main form with its other forms, in one process: start-up and the first ticks, the
// layout file, the page grid's navigation, the debugging tool, the column dialog, the filter dialog,
// the exports and printing. The settings object is process-wide, so every test shares one ini
// folder and one data folder, emptied before each test.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <cstring>
#include <set>

#include "history/Hist30BGGrid.h"
#include "history/Hist30Filter.h"
#include "history/Hist30GridOptions.h"
#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "history/Hist30StatPerformance.h"
#include "history/Hist30StatistikThread.h"
#include "history/Hist30VPLStatistik1.h"
#include "history/tests/TestRecords.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/TextFits.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::waitUntil;

testing::InProcessInstallation& inst() { return testing::inProcessInstallation(); }
[[maybe_unused]] const bool kInstalled = (inst(), true);

constexpr std::uint32_t kRec = 108;

using tests::head;

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        inst().reset();
        QFile::copy(testing::programDir() + QStringLiteral("qz3xlanguage.qzw"), inst().ini + QStringLiteral("qz3xlanguage.qzw"));
        THistFilterCore::instance().setrecord(THistFilterCore::initialrecord());
        THistFilterCore::instance().setchanged(false);
        THistFilterCore::setworkstation(5);
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return answer;
        });
        TSettings& s = TSettings::instance();
        properties& p = s.current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = inst().data;
        p.trtimeerror = 15;
        testing::setNoControllers(p);
        p.cc[1].adresse = QStringLiteral("127.0.0.1");
        p.cc[1].port = 1;
        p.cc[1].active = true;
    }
    void TearDown() override {
        program.reset();
        ui::setMessageBoxHook(m_hook);
        ui::setSaveDialogHook({});
        ui::setPrintDialogHook({});
    }
    QString history() const { return inst().data + QStringLiteral("JobHist20.qzw"); }
    void heads(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) b.add(head(0x01000001 + i, 45000.0 + i * 0.001));
        ASSERT_TRUE(b.write(history()));
    }
    // `written` runs between the settings' write and the program's start.
    void start(const std::function<void(properties&)>& edit = {}, const std::function<void()>& written = {}) {
        if (edit) edit(TSettings::instance().current());
        ASSERT_TRUE(TSettings::instance().writesettings()) << TSettings::instance().lastmessage().toStdString();
        if (written) written();
        program = std::make_unique<QZ3xHistoryProgram>();
        Main->resize(1400, 700);
        Main->show();
        ASSERT_TRUE(waitUntil([] { return Main->UpdateTimer.isActive(); }));
        Main->UpdateTimer.stop();  // the test drives the ticks
        // A grid of 20 data rows.
        for (int i = 0; i < 5 && Main->datarows() != 20; ++i) {
            const int want = TMain::TitleRowHeight + 20 * Main->AdvStringGrid1->defaultRowHeight() + 5;
            Main->resize(1400, Main->height() + want - Main->AdvStringGrid1->clientHeight());
            QCoreApplication::processEvents();
            Main->fitrows();
        }
    }
    // Waits for the running search and takes its page.
    bool page() {
        return waitUntil([] { return !Main->SearchPoller.isActive(); }, 30s);
    }
    // A head at record 0, then 30 transports of two closed legs, the first without a result and
    // the second ending later with `lastresult`.
    void twolegs(std::int16_t lastresult) {
        b.add(head(0x01000100, 44999.0));
        for (std::uint32_t i = 0; i < 30; ++i) {
            transport leg = head(0x01000001 + i, 45000.0 + i * 0.001);
            leg.result = -1;
            b.add(leg);
            leg.lasttime += 0.0001;
            leg.result = lastresult;
            b.add(leg);
        }
        ASSERT_TRUE(b.write(history()));
    }
    int rows() const { return Main->datarows(); }
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it, to look at.
    static void shot(const char* name) {
        if (const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR"); !dir.isEmpty())
            Main->grab().save(QString::fromLocal8Bit(dir) + u'/' + QLatin1String(name) + QStringLiteral(".png"));
    }
    QString cell(int c, int r) const { return Main->AdvStringGrid1->cell(c, r); }
    // Record numbers (column 0) of the shown rows.
    std::vector<int> shown() const {
        std::vector<int> v;
        for (int r = 1; r <= rows(); ++r)
            if (Main->AdvStringGrid1->rowHeight(r) > 0) v.push_back(cell(0, r).toInt());
        return v;
    }

    WindowPresence mainprogram{TSettings::kMainCaption};
    testing::TransportFileBuilder b;
    std::unique_ptr<QZ3xHistoryProgram> program;
    QStringList messages;
    int answer = ui::IDOK;
    ui::MessageBoxHook m_hook;
};

// The CSV file of an export, split into lines of fields.
std::vector<QStringList> csvlines(const QByteArray& bytes) {
    std::vector<QStringList> out;
    if (!bytes.startsWith("\xEF\xBB\xBF")) return out;
    for (const QByteArray& line : bytes.mid(3).split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.endsWith('\r'));
        out.push_back(QString::fromUtf8(line.chopped(1)).split(u';'));
    }
    return out;
}

// CSV exports to `file` without a filter (`all` lines: the titles and every record)
// and with a filter depth of 10 (the titles, the 10 records before the newest and that one); both
// end with the newest record, numbered `newest`.
void csvdepths(const QString& file, unsigned all, const QString& newest) {
    ui::setSaveDialogHook([file](const QString&) { return file; });
    for (const auto& [depth, lines] : {std::pair{0, all}, std::pair{10, 12u}}) {
        SCOPED_TRACE(depth);
        filterdata f = THistFilterCore::initialrecord();
        f.filteron = depth != 0;
        f.searchcount = depth;
        HistFilter->core().setrecord(f);
        Main->CSVExport1Click();
        ASSERT_TRUE(waitUntil([] { return !Main->busy(); }));
        const std::vector<QStringList> got = csvlines(readFile(file));
        ASSERT_EQ(got.size(), lines);
        EXPECT_EQ(got.back()[0], newest);
    }
}

// What `script` prints of the workbook `file` (openpyxl; `ws=openpyxl.` goes before the script).
QString sheet(const QString& file, const char* script, int ms = 30000) {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import openpyxl,sys\nws=openpyxl.") + QString::fromLatin1(script), file});
    if (!py.waitForFinished(ms)) return QStringLiteral("(python did not finish)");
    return QString::fromUtf8(py.readAllStandardOutput()).trimmed();
}

std::vector<int> seq(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST_F(Viewer, FirstTicksLoadTheNewestPageAndNavigationMovesIt) {
    heads(100);
    start();
    ASSERT_EQ(rows(), 20);
    EXPECT_FALSE(Main->Image1.isNull());
    EXPECT_FALSE(Main->Image2.isNull());
    EXPECT_EQ(Main->windowTitle().left(TLanguage::gettext(100).size()), TLanguage::gettext(100));
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(81, 100));  // record 100 is at position 100
    EXPECT_EQ(Main->Edit1->text(), QStringLiteral("100"));
    EXPECT_EQ(Main->currentrowindex(), 20);
    EXPECT_EQ(Main->AdvStringGrid1->cellColor(4, 20), QColor(128, 0, 128));
    // KAVLO_SCREENSHOT names a PNG for a person to look at the window.
    if (const QByteArray shot = qgetenv("KAVLO_SCREENSHOT"); !shot.isEmpty()) Main->grab().save(QString::fromLocal8Bit(shot));

    int key = Qt::Key_PageUp;
    Main->FormKeyDown(key, {});
    EXPECT_EQ(key, 0);
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(62, 81));  // the former top row is now at the bottom
    key = Qt::Key_PageDown;
    Main->FormKeyDown(key, {});
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(81, 100));
    Main->FormMouseWheel(120);  // one row older
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(80, 99));
    key = Qt::Key_Down;
    Main->FormKeyDown(key, {});
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(81, 100));
    // At the end a step down keeps the page (the rows of a short page are hidden).
    key = Qt::Key_Down;
    Main->FormKeyDown(key, {});
    ASSERT_TRUE(page());
    EXPECT_EQ(shown().back(), 100);

    // The scroll bar: dragging in the upper half searches forward from the position.
    Main->ScrollBar1Scroll(TMain::scTrack, 10);
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(10, 29));
    Main->ScrollBar1Scroll(TMain::scEndScroll, 10);
    Main->ScrollBar1Scroll(TMain::scBottom, 60);
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(41, 60));
    Main->ScrollBar1Scroll(TMain::scEndScroll, 60);
    Main->ScrollBar1Scroll(TMain::scPosition, Main->ScrollBar1->maximum());
    ASSERT_TRUE(page());
    EXPECT_EQ(shown(), seq(81, 100));
    // Navigation switches auto-update off; End with Shift switches it on.
    key = Qt::Key_End;
    Main->FormKeyDown(key, Qt::ShiftModifier);
    EXPECT_TRUE(Main->CheckBox1->isChecked());
    Main->FormMouseWheel(-120);
    EXPECT_FALSE(Main->CheckBox1->isChecked());
}

TEST_F(Viewer, EveryRowOfAFilteredPageShowsAMatch) {
    // The file's first record starts at Z3 S17 like every third transport after it; the others
    // start at Z3 S18. The unfiltered page comes first, so each row holds a record before the
    // filtered page arrives.
    const auto from = [](std::uint32_t i) -> std::uint16_t { return i % 3 == 0 ? 0x0311 : 0x0312; };
    for (std::uint32_t i = 0; i < 40; ++i) {
        transport r = head(0x01000001 + i, 45000.0 + i * 0.001);
        r.gsdev = r.lsdev = from(i);
        b.add(r);
    }
    ASSERT_TRUE(b.write(history()));
    start();
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    ASSERT_EQ(shown(), seq(21, 40));
    filterdata f = THistFilterCore::initialrecord();
    f.gsdevon = 1;
    f.gsdev = 0x0311;
    HistFilter->core().setrecord(f);
    Main->CheckBox4->setChecked(true);
    ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
    ASSERT_TRUE(page());
    // Records 1, 4, 7, .. 40 (numbers from 1), the file's first one too, and no row keeps a record
    // of the page before.
    std::vector<int> want;
    for (std::uint32_t i = 0; i < 40; i += 3) want.push_back(int(i) + 1);
    shot("filtered-page");
    EXPECT_EQ(shown(), want);
    EXPECT_EQ(Main->Edit1->text(), QString::number(want.size()));
    for (int r = 1; r <= rows(); ++r) {
        if (Main->AdvStringGrid1->rowHeight(r) == 0) continue;
        const transport rec = Main->rowrecord(r);
        EXPECT_EQ(rec.gsdev, 0x0311) << r;
        EXPECT_EQ(cell(0, r).toInt(), int(rec.offset / kRec) + 1) << r;
    }
}

TEST_F(Viewer, NewestPageAfterADamagedTail) {
    // 600 records of which the last 100 are all 0xFF, what a failed write leaves.
    for (std::uint32_t i = 0; i < 500; ++i) b.add(head(0x01000001 + i, 45000.0 + i * 0.001));
    b.appendRaw(QByteArray(100 * int(kRec), '\xFF'));
    ASSERT_TRUE(b.write(history()));
    start();
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    shot("newest-page-after-a-damaged-tail");
    EXPECT_EQ(shown(), seq(481, 500));
    EXPECT_EQ(Main->Edit1->text(), QStringLiteral("500"));
    EXPECT_EQ(Main->ScrollBar1->maximum(), 500);
    // The exports leave the tail out, and their filter depth counts back from record 500 too.
    csvdepths(inst().root.path() + QStringLiteral("tail.csv"), 501, QStringLiteral("500"));
}

// Times of 0 are ordinary values of sound records (not yet known, or not reported); the count, the
// newest page, the filtered index, the exports and the statistics' depth all end with the newest
// record that holds its own position, and a tail that a failed write left is none.
TEST_F(Viewer, EveryPartOfTheViewerEndsWithTheNewestSoundRecord) {
    struct Case {
        const char* name;
        std::function<void(transport&, std::uint32_t)> edit;  // record, number from 0
        QByteArray tail;
    } cases[] = {
        {"start time 0", [](transport& r, std::uint32_t) { r.starttime = 0; }, {}},
        {"end time 0", [](transport& r, std::uint32_t) { r.lasttime = 0; }, {}},
        {"only the arrival time", [](transport& r, std::uint32_t) { r.starttime = r.lasttime = 0; }, {}},
        {"open transports at the end",
         [](transport& r, std::uint32_t i) {
             if (i < 28) return;
             r.flags = 0;
             r.result = -1;
             r.lasttime = 0;
         },
         {}},
        {"a tail of 0xFF after records without an end", [](transport& r, std::uint32_t) { r.lasttime = 0; },
         QByteArray(5 * int(kRec), '\xFF')},
        {"a tail of zeros", [](transport& r, std::uint32_t) { r.starttime = 0; }, QByteArray(5 * int(kRec), '\0')},
    };
    const QString csv = inst().root.path() + QStringLiteral("times.csv");
    const QString xlsx = inst().root.path() + QStringLiteral("times.xlsx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b = testing::TransportFileBuilder();
        for (std::uint32_t i = 0; i < 30; ++i) {
            transport r = head(0x01000001 + i, 45000.0 + i * 0.001);
            r.flags |= fahrtflag::Arrived;
            r.origin = 0x010000 + i;
            c.edit(r, i);
            b.add(r);
        }
        b.appendRaw(c.tail);
        ASSERT_TRUE(b.write(history()));
        program.reset();
        // Each case starts as the first: no filter saved by the case before.
        for (const QString& saved : QDir(inst().data).entryList({QStringLiteral("QZFilter*.qzw")}))
            QFile::remove(inst().data + saved);
        THistFilterCore::instance().setrecord(THistFilterCore::initialrecord());
        start();
        Main->UpdateTimerTimer();
        ASSERT_TRUE(page());
        EXPECT_EQ(Main->Edit1->text(), QStringLiteral("30"));
        EXPECT_EQ(shown(), seq(11, 30));

        // The exports: every record, or the last 10 before the newest and that one.
        csvdepths(csv, 31, QStringLiteral("30"));
        HistFilter->core().setrecord(THistFilterCore::initialrecord());
        QFile::remove(xlsx);
        ui::setSaveDialogHook([&](const QString&) { return xlsx; });
        Main->Export1Click();
        ASSERT_TRUE(waitUntil([] { return !Main->ExportPoller.isActive(); }));
        EXPECT_EQ(sheet(xlsx, "load_workbook(sys.argv[1]).active\nprint(ws.max_row, ws.cell(ws.max_row,1).value)"),
                  QStringLiteral("32 30"));  // an empty row, the titles

        // The statistics with a depth of 10 take the same 11 records: their sources and the one
        // destination they share are the cross table's keys.
        filterdata f = THistFilterCore::initialrecord();
        f.filteron = 1;
        f.searchcount = 10;
        THistFilterCore::instance().setrecord(f);
        {
            Statistik stat(THistFilterCore::instance(), QZFE);
            stat.runpass();
            crossresult cross;
            stat.getcross(cross);
            std::set<std::int32_t> keys(cross.keys.begin() + 1, cross.keys.begin() + 1 + cross.keycount);
            std::set<std::int32_t> want{std::int32_t(b[0].dest3)};
            for (std::uint32_t i = 19; i < 30; ++i)
                if (b[i].flags & fahrtflag::Arrived) want.insert(std::int32_t(b[i].origin));  // arrivals only
            EXPECT_EQ(keys, want);
        }

        // The filtered index: a depth of 10 back from the newest record, which is the newest row.
        f.lszoneon = 1;
        f.lszone = 1;
        HistFilter->core().setrecord(f);
        Main->CheckBox4->setChecked(true);
        ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
        ASSERT_TRUE(page());
        EXPECT_EQ(Main->Edit1->text(), QStringLiteral("11"));
        EXPECT_EQ(shown(), seq(20, 30));
        Main->CheckBox4->setChecked(false);
    }
}

// One history that every reader of the viewer reads alike: 30 transports, the first at offset 0
// and the newest at the end, with fills in the middle (all 0xFF, all 0, and all 0xFF after a first
// field that holds its place) and after the newest record. Each reader takes the 30, numbered as
// the grid numbers them.
TEST_F(Viewer, EveryReaderTakesTheSameTransportsTheFirstIncludedNoFill) {
    const TDateTime day = encodeDateTime(2024, 3, 4, 8);
    std::vector<int> sound;
    for (std::uint32_t i = 0; i < 33; ++i) {
        transport r = head(0x01000001 + i, day + i * 0.01);
        r.flags |= fahrtflag::Arrived;
        r.lasttime = r.regtime + 0.001;
        r.origin = 0x100 + i % 3;
        r.dest1 = r.dest3 = 0x200;
        r.gsdev = r.lsdev = 0x0301;
        r.gedev = r.ledev = 0x0402;
        transport& added = b.add(r);
        if (i == 15) std::memset(&added, 0xFF, sizeof added);
        if (i == 16) std::memset(&added, 0, sizeof added);
        if (i == 17) std::memset(reinterpret_cast<char*>(&added) + 4, 0xFF, sizeof added - 4);  // holds its place
        if (i < 15 || i > 17) sound.push_back(int(i) + 1);
    }
    b.appendRaw(QByteArray(int(kRec), '\xFF') + QByteArray(int(kRec), '\0'));
    ASSERT_TRUE(b.write(history()));
    ASSERT_EQ(sound.size(), 30u);
    const auto part = [&](int from, int to) {
        std::vector<int> v;
        for (int n : sound)
            if (n >= from && n <= to) v.push_back(n);
        return v;
    };
    // A time window around all of them: a fill's time is no number, which no window keeps out.
    filterdata window = THistFilterCore::initialrecord();
    window.filteron = 1;
    window.searchcount = 1000;
    window.fromon = window.toon = 1;
    window.fromtime = day - 1;
    window.totime = day + 10;

    start();
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    shot("every-reader-newest-page");
    // Filter off the count is the newest record's number, as the scroll bar's range.
    EXPECT_EQ(Main->Edit1->text(), QStringLiteral("33"));
    EXPECT_EQ(shown(), part(11, 33));
    const auto key = [](int k) {
        Main->FormKeyDown(k, {});
        return waitUntil([] { return !Main->SearchPoller.isActive(); }, 30s);
    };
    // The first page: up to the file's first record, which the grid calls record 1.
    ASSERT_TRUE(key(Qt::Key_PageUp));
    EXPECT_EQ(shown(), part(1, 11));
    EXPECT_EQ(Main->rowrecord(1).offset, 0u);
    ASSERT_TRUE(key(Qt::Key_PageDown));
    EXPECT_EQ(shown(), part(1, 23));
    ASSERT_TRUE(key(Qt::Key_PageDown));
    EXPECT_EQ(shown(), part(23, 33));
    Main->ScrollBar1Scroll(TMain::scTop, 1);
    ASSERT_TRUE(page());
    Main->ScrollBar1Scroll(TMain::scEndScroll, 1);
    EXPECT_EQ(shown(), part(1, 23));

    // With the filter on: 30 matches, and the pages go over the fills both ways.
    HistFilter->core().setrecord(window);
    Main->CheckBox4->setChecked(true);
    ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
    ASSERT_TRUE(page());
    shot("every-reader-filtered-page");
    EXPECT_EQ(Main->Edit1->text(), QStringLiteral("30"));
    EXPECT_EQ(shown(), part(11, 33));
    ASSERT_TRUE(key(Qt::Key_PageUp));
    EXPECT_EQ(shown(), part(1, 11));
    ASSERT_TRUE(key(Qt::Key_PageDown));
    EXPECT_EQ(shown(), part(1, 23));
    ASSERT_TRUE(key(Qt::Key_PageDown));
    EXPECT_EQ(shown(), part(23, 33));
    Main->ScrollBar1Scroll(TMain::scTop, 1);
    ASSERT_TRUE(page());
    Main->ScrollBar1Scroll(TMain::scEndScroll, 1);
    EXPECT_EQ(shown(), part(1, 23));
    Main->CheckBox4->setChecked(false);
    ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
    ASSERT_TRUE(page());

    // The exports: CSV with the filter off and on, and the workbook.
    const QString csv = inst().root.path() + QStringLiteral("all.csv");
    ui::setSaveDialogHook([&](const QString&) { return csv; });
    for (const filterdata& f : {THistFilterCore::initialrecord(), window}) {
        SCOPED_TRACE(int(f.filteron));
        HistFilter->core().setrecord(f);
        Main->CSVExport1Click();
        ASSERT_TRUE(waitUntil([] { return !Main->busy(); }));
        const std::vector<QStringList> got = csvlines(readFile(csv));
        ASSERT_FALSE(got.empty());
        std::vector<int> numbers;
        for (std::size_t l = 1; l < got.size(); ++l) numbers.push_back(got[l][0].toInt());
        EXPECT_EQ(numbers, sound);
    }
    HistFilter->core().setrecord(THistFilterCore::initialrecord());
    const QString xlsx = inst().root.path() + QStringLiteral("all.xlsx");
    ui::setSaveDialogHook([&](const QString&) { return xlsx; });
    Main->Export1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->ExportPoller.isActive(); }));
    QStringList want;
    for (int n : sound) want << QString::number(n);
    EXPECT_EQ(sheet(xlsx, "load_workbook(sys.argv[1]).active\n"
                          "print(' '.join(str(ws.cell(r,1).value) for r in range(3, ws.max_row+1)))"),
              want.join(u' '));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();

    // Time statistics and cross table, the filter off and on: 30 transports, from three origins to
    // one destination, no key of a fill.
    for (const filterdata& f : {THistFilterCore::initialrecord(), window}) {
        SCOPED_TRACE(int(f.filteron));
        THistFilterCore::instance().setrecord(f);
        Statistik stat(THistFilterCore::instance(), QZFE);
        stat.runpass();
        timeresult times;
        stat.gettimes(times);
        EXPECT_EQ(times.totalcount, 30);
        crossresult cross;
        stat.getcross(cross);
        EXPECT_EQ(cross.at(0, 0), 30);
        std::set<std::int32_t> keys(cross.keys.begin() + 1, cross.keys.begin() + 1 + cross.keycount);
        EXPECT_EQ(keys, (std::set<std::int32_t>{0x100, 0x101, 0x102, 0x200}));
    }
    THistFilterCore::instance().setrecord(THistFilterCore::initialrecord());

    // The performance statistics over March and their VPL table of pairs.
    PerformanceCalc calc(QZFE);
    calc.setrange(encodeDateTime(2024, 3, 1), encodeDateTime(2024, 4, 1) - 0.00001, 0, 0.99999);
    ASSERT_TRUE(calc.begintransportpass());
    while (!calc.transporttick()) {
    }
    EXPECT_FALSE(calc.readerror());
    const zonestats& z = calc.zones(PerformanceCalc::Mode::Total);
    EXPECT_EQ(z.localcount[0], 30);
    EXPECT_EQ(z.zonecount[0].all, 30);
    EXPECT_EQ(z.zonecount[3].outgoing, 30);
    TVPLStatistik1 pairs;
    pairs.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    int total = 0;
    for (int r = 3; r < pairs.AdvStringGrid1->rowCount(); ++r) total += pairs.AdvStringGrid1->cell(3, r).section(u' ', 0, 0).toInt();
    EXPECT_EQ(total, 30);
}

TEST_F(Viewer, WithoutADataFolderItSaysSoAndShowsNoHistory) {
    // The history of the folder that once was the data folder is still there: none of it is shown.
    heads(40);
    // The settings are written while the folder is there; then it goes, or a file takes its name.
    const QString folder = inst().root.path() + QStringLiteral("gone");
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file);
        program.reset();
        QDir().mkpath(folder);
        start([&](properties& p) { p.dirs.datadir = folder + u'/'; },
              [&] {
                  ASSERT_TRUE(QDir(folder).removeRecursively());
                  QFile f(folder);
                  if (file) {
                      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                  }
              });
        QCoreApplication::processEvents();
        EXPECT_FALSE(Main->hasdatafolder());
        EXPECT_TRUE(Main->NoDataFolder->isVisible());
        EXPECT_EQ(Main->NoDataFolder->text(),
                  TLanguage::gettext(88) + QStringLiteral(" '") + TSettings::instance().configureddatafolder() + u'\'');
        EXPECT_TRUE(Main->NoDataFolder->text().contains(folder));
        for (int i = 0; i < 3; ++i) Main->UpdateTimerTimer();
        EXPECT_FALSE(Main->SearchPoller.isActive());
        EXPECT_EQ(Main->Edit1->text(), QString());  // no count of 0 as if the history were empty
        for (int r = 1; r <= rows(); ++r) EXPECT_EQ(cell(0, r), QString()) << r;  // no record on show
        EXPECT_FALSE(Main->Export1->menuAction()->isEnabled());
        EXPECT_FALSE(Main->Stat1->menuAction()->isEnabled());
        EXPECT_FALSE(Main->BitBtn1->isEnabled());
        shot("no-data-folder");
    }
    // With the folder back the banner is gone and the history is there.
    program.reset();
    start([](properties& p) { p.dirs.datadir = inst().data; });
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    EXPECT_FALSE(Main->NoDataFolder->isVisible());
    EXPECT_EQ(Main->Edit1->text(), QStringLiteral("40"));
}

TEST_F(Viewer, RefreshRunsOnTwoEqualAnchorsAndOnlyForOpenPages) {
    heads(50);
    // The newest transport is still under way: its page stays open.
    transport open = head(0x01000999, 45001.0);
    open.flags = 0;
    open.result = -1;
    b.add(open);
    ASSERT_TRUE(b.write(history()));
    start();
    Main->UpdateTimerTimer();  // tick 0: newest page, go-to-end stays pending
    ASSERT_TRUE(page());
    Main->UpdateTimerTimer();  // tick 1: newest page again
    ASSERT_TRUE(page());
    EXPECT_TRUE(Main->search().pageopen());
    Main->UpdateTimerTimer();  // first refresh call: only remembers the anchor
    EXPECT_FALSE(Main->SearchPoller.isActive());
    Main->UpdateTimerTimer();  // second call with the same anchor: refreshes
    EXPECT_TRUE(Main->SearchPoller.isActive());
    ASSERT_TRUE(page());
    EXPECT_EQ(shown().back(), 51);
}

// Auto-update loads the newest page again only when the history grew or its newest record changed.
TEST_F(Viewer, AutoUpdateReloadsOnlyWhenTheHistoryChanged) {
    heads(50);
    start();
    Main->CheckBox1->setChecked(true);
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    EXPECT_EQ(shown().back(), 50);
    struct Tick {
        const char* name;
        std::function<void()> change;
        bool reload;
        int last;
    };
    const Tick ticks[] = {
        {"nothing new", [] {}, false, 50},
        {"a record appended",
         [&] {
             b.add(head(0x01000901, 45001.0));
             ASSERT_TRUE(b.write(history()));
         },
         true, 51},
        {"nothing new again", [] {}, false, 51},
        {"the newest record rewritten in place",
         [&] {
             b[50].result = 3;
             ASSERT_TRUE(b.write(history()));
         },
         true, 51},
        {"the page's settings changed", [&] { Main->CheckBox3->setChecked(!Main->CheckBox3->isChecked()); }, true, 51},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.name);
        t.change();
        ASSERT_TRUE(page());
        Main->UpdateTimerTimer();
        EXPECT_EQ(Main->SearchPoller.isActive(), t.reload);
        ASSERT_TRUE(page());
        EXPECT_EQ(shown().back(), t.last);
    }
}

TEST_F(Viewer, RightClickListsTheTanAndSwitchesOff) {
    // Transports of two legs: only the last leg of each is listed.
    twolegs(-1);
    start();
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    const int row = 10;
    const QString tan = cell(2, row);
    const int before = int(shown().size());
    Main->AdvStringGrid1RightClickCell(row, 5);
    ASSERT_TRUE(page());
    EXPECT_NE(Main->selectedtan(), 0);
    EXPECT_EQ(cell(2, row), tan);  // the clicked record keeps its row
    EXPECT_EQ(cell(2, row - 1), tan);  // its first leg is listed above it
    EXPECT_EQ(THistFilterCore::instance().record().tanon, 1);
    Main->AdvStringGrid1RightClickCell(row, 5);
    ASSERT_TRUE(page());
    EXPECT_EQ(Main->selectedtan(), 0);
    EXPECT_EQ(THistFilterCore::instance().record().tanon, 0);
    EXPECT_EQ(int(shown().size()), before);
}

TEST_F(Viewer, RightClickWithTheFilterOnKeepsTheClickedRecord) {
    // Two legs per transport; the filter takes results of 0 and more, so only the last legs.
    twolegs(0);
    filterdata f = THistFilterCore::initialrecord();
    f.norunning = 1;
    THistFilterCore::instance().setrecord(f);
    start();
    HistFilter->core().setrecord(f);
    Main->CheckBox4->setChecked(true);
    ASSERT_TRUE(waitUntil([] { return !Main->FilterTimer.isActive(); }, 30s));
    ASSERT_TRUE(page());
    const int row = 10;
    const QString record = cell(0, row);
    const QString tan = cell(2, row);
    // The TAN mark lets the first leg pass too: the index is built anew with one entry more.
    Main->AdvStringGrid1RightClickCell(row, 5);
    ASSERT_TRUE(page());
    EXPECT_EQ(cell(0, row), record);
    EXPECT_EQ(cell(2, row - 1), tan);
    EXPECT_EQ(cell(0, row - 1).toInt(), record.toInt() - 1);
}

// Without a saved layout the record numbers (up to seven digits) and the carrier ids (eight
// hexadecimal digits) show whole in the grid's font.
TEST_F(Viewer, DefaultWidthsHoldTheWidestNumbers) {
    heads(5);
    start();
    QFile::remove(Main->inifile());
    Main->loadlayout();
    const ui::Grid* g = Main->AdvStringGrid1;
    const QFontMetrics fm = g->fontMetrics();
    for (const auto& [col, text] : {std::pair{0, "9999999"}, std::pair{9, "FFFFFFFF"}, std::pair{22, "FFFFFFFF"}}) {
        SCOPED_TRACE(col);
        EXPECT_TRUE(testing::columnShowsWhole(fm, g->colWidth(col), QLatin1String(text), testing::kGridCellMargins));
    }
}

TEST_F(Viewer, LayoutFile) {
    heads(5);
    start();
    const QString ini = Main->inifile();
    struct Case {
        const char* name;
        QByteArray text;
        int col0, col16, col14;
        bool autoupdate;
        int panel;
    } cases[] = {
        {"no saved layout", "[Grid1]\r\ncolumn_w0=99\r\n", 60, 60, 60, false, 200},
        {"without version", "[exists]\r\nexists=1\r\n[Grid1]\r\ncolumn_w0=33\r\ncolumn_w14=44\r\nWidth=0\r\n", 33, 44, 60, false, 1},
        {"version 21", "[exists]\r\nexists=1\r\n[Grid1]\r\nVersion=21\r\ncolumn_w14=44\r\nWidth=300\r\n[Settings]\r\nAutoupdate=1\r\n", 20, 20, 44, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        Main->CheckBox1->setChecked(false);
        Main->loadlayout();
        EXPECT_EQ(Main->AdvStringGrid1->colWidth(0), c.col0);
        EXPECT_EQ(Main->AdvStringGrid1->colWidth(16), c.col16);
        EXPECT_EQ(Main->AdvStringGrid1->colWidth(14), c.col14);
        for (int col = 37; col < 41; ++col) EXPECT_EQ(Main->AdvStringGrid1->colWidth(col), 0);
        EXPECT_EQ(Main->CheckBox1->isChecked(), c.autoupdate);
        EXPECT_EQ(Main->Splitter1->sizes().value(1), c.panel);
    }
    // Closing writes the file whole.
    Main->close();
    IniFile saved(ini);
    EXPECT_EQ(saved.readInteger(QStringLiteral("Grid1"), QStringLiteral("Version"), 0), 21);
    EXPECT_TRUE(saved.readBool(QStringLiteral("exists"), QStringLiteral("exists"), false));
    EXPECT_EQ(saved.readInteger(QStringLiteral("Grid1"), QStringLiteral("column_w14"), 0), 44);
    EXPECT_TRUE(saved.valueExists(QStringLiteral("Main"), QStringLiteral("Width")));
    EXPECT_TRUE(QFile::exists(inst().data + QStringLiteral("QZFilter5.qzw")));
}

TEST_F(Viewer, ClosesWithoutTheMainProgram) {
    heads(5);
    start();
    mainprogram = WindowPresence();
    Main->UpdateTimerTimer();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_TRUE(QFile::exists(Main->inifile()));
}

TEST_F(Viewer, DebugTool) {
    heads(30);
    const QString report = inst().root.path() + QStringLiteral("tracix.report");
    ASSERT_TRUE(testing::writeScript(inst().programs + QStringLiteral("QZ3xTracix"),
                                     QStringLiteral("#!/bin/sh\nexec '%1' write-cwd '%2' \"$@\"\n")
                                         .arg(testing::testHelperPath(), report)));
    struct Case {
        const char* name;
        bool tradefair;
        bool emptyrow;
        QStringList args;
    } cases[] = {
        {"arrival time and zone", false, false, {QStringLiteral("time"), QStringLiteral("45000.029"), QStringLiteral("Z1")}},
        {"trade-fair offset does not shift it", true, false, {QStringLiteral("time"), QStringLiteral("45000.029"), QStringLiteral("Z1")}},
        {"no record: no arguments", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.reset();
        QFile::remove(report);
        start([&](properties& p) {
            p.modul[255] = c.tradefair;
            p.messeoffset = 3000;  // shifted past now: the cell reads "---"
        });
        Main->props().dirs.homedir = inst().programs;
        if (!c.emptyrow) {
            Main->UpdateTimerTimer();
            ASSERT_TRUE(page());
            if (c.tradefair) {
                EXPECT_EQ(cell(26, Main->currentrowindex()), QStringLiteral("---"));
            }
        }
        int key = Qt::Key_F5;
        Main->FormKeyDown(key, {});
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(report) && readFile(report).contains("status"); }, 10s));
        const QList<QByteArray> fields = readFile(report).split('\0');
        ASSERT_GE(fields.size(), 3);
        EXPECT_EQ(QString::fromUtf8(fields[0]) + u'/', inst().programs);
        QStringList args;
        for (int i = 5; i < fields.size() && fields[i] != "fds"; ++i)  // after the helper's own three
            args << QString::fromUtf8(fields[i]);
        EXPECT_EQ(args, c.args);
    }
    // No such program.
    QFile::remove(inst().programs + QStringLiteral("QZ3xTracix"));
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    int key = Qt::Key_F5;
    Main->FormKeyDown(key, {});
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Could not start 'QZ3xTracix.exe time ")));
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" Z1'!")));
}

TEST_F(Viewer, ColumnDialog) {
    heads(5);
    start();
    THistGridOptions* d = HistGridOptions;
    auto run = [&](const std::function<void()>& inside) {
        QTimer::singleShot(0, d, inside);
        Main->ColumnSettings1Click();
    };
    // Resizing a column: the dialog shows it.
    Main->AdvStringGrid1ColumnSize(5, 77);
    run([&] {
        EXPECT_EQ(d->AdvStringGrid1->cell(2, 6), QStringLiteral("77"));
        EXPECT_EQ(d->AdvStringGrid1->cell(0, 1), TLanguage::gettext(110));
        d->AdvStringGrid1->setCell(2, 1, QStringLiteral("abc"));  // not a number
        d->AdvStringGrid1->setCell(2, 2, QStringLiteral("5000"));  // too wide
        d->AdvStringGrid1->setCheckBoxState(1, 7, false);          // column 6 off
        d->Button1Click();
    });
    EXPECT_EQ(Main->AdvStringGrid1->colWidth(0), 20);
    EXPECT_EQ(Main->AdvStringGrid1->colWidth(1), 20);
    EXPECT_EQ(Main->AdvStringGrid1->colWidth(6), 0);
    EXPECT_EQ(d->width(6), 150);  // kept for when it is ticked again
    // Esc changes nothing.
    run([&] {
        d->AdvStringGrid1->setCell(2, 3, QStringLiteral("99"));
        int key = Qt::Key_Escape;
        d->FormKeyDown(key);
    });
    EXPECT_EQ(Main->AdvStringGrid1->colWidth(2), 70);
}

TEST_F(Viewer, FilterDialog) {
    heads(30);
    const QString hashed = TSettings::passwordhash(QStringLiteral("pw"));
    start();
    HistFilter->setpasswords(QString(), hashed, QString());
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    THistFilter* f = HistFilter;
    QString entered;
    QObject::connect(PasswordDlg, &QDialog::finished, PasswordDlg, [] {});
    auto password = [&](const QString& text) {
        entered = text;
        QTimer::singleShot(0, PasswordDlg, [&] {
            PasswordDlg->Password->setText(entered);
            PasswordDlg->accept();
        });
    };
    QTimer::singleShot(0, f, [&] {
        // Opening presets the unticked criteria from the current row.
        EXPECT_EQ(f->Edit7->text(), QStringLiteral("17"));
        EXPECT_EQ(f->DateTimePicker2->date(), fromDateTime(45000.029).date());
        // Typing ticks the criterion; the exclusion unticks its partner.
        f->CheckBox1->setChecked(true);
        f->Edit6->setText(QStringLiteral("3"));
        EXPECT_TRUE(f->CheckBox3->isChecked());
        EXPECT_FALSE(f->CheckBox1->isChecked());
        f->Edit10->setText(QStringLiteral("20"));
        EXPECT_TRUE(f->CheckBox13->isChecked());
        f->ComboBox1->setEditText(QStringLiteral("lots"));
        // A wrong and an empty password leave the lock boxes as they were.
        password(QStringLiteral("wrong"));
        f->CheckBox11->setChecked(true);
        EXPECT_FALSE(f->CheckBox11->isChecked());
        password(QString());
        f->CheckBox12->setChecked(true);
        EXPECT_FALSE(f->CheckBox12->isChecked());
        EXPECT_TRUE(Main->CheckBox4->isEnabled());
        password(QStringLiteral("pw"));
        f->CheckBox11->setChecked(true);
        EXPECT_TRUE(f->CheckBox11->isChecked());
        EXPECT_FALSE(f->Edit6->isEnabled());
        EXPECT_TRUE(Main->CheckBox4->isChecked());
        EXPECT_FALSE(Main->CheckBox4->isEnabled());
        f->Button1Click();
    });
    Main->Filter1Click();
    const filterdata rec = THistFilterCore::instance().record();
    EXPECT_EQ(rec.prio, 15);
    EXPECT_EQ(rec.searchcount, 50000);
    EXPECT_EQ(rec.gsdev, 0x0311);
    EXPECT_EQ(rec.gsdevon, 1);
    EXPECT_EQ(rec.option164, 1);
    EXPECT_EQ(rec.filteron, 1);
    // Clear all unticks the criteria but not the locks.
    QTimer::singleShot(0, f, [&] {
        f->Button3Click();
        EXPECT_FALSE(f->CheckBox3->isChecked());
        EXPECT_TRUE(f->CheckBox11->isChecked());
        f->Button2Click();
    });
    Main->Filter1Click();
    // The saved filter with its lock is applied at the next start.
    program.reset();
    start();
    EXPECT_TRUE(Main->CheckBox4->isChecked());
    EXPECT_FALSE(Main->CheckBox4->isEnabled());
    EXPECT_FALSE(HistFilter->Edit6->isEnabled());
}

TEST_F(Viewer, CsvExport) {
    heads(12);
    // One with a separator and a pair of surrogates in a name.
    start();
    const QString file = inst().root.path() + QStringLiteral("list.csv");
    ui::setSaveDialogHook([&](const QString&) { return file; });
    Main->CSVExport1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->busy(); }));
    const std::vector<QStringList> lines = csvlines(readFile(file));
    ASSERT_EQ(lines.size(), 13u);  // one title line and records 1 to 12
    EXPECT_EQ(lines[0][0], TLanguage::gettext(110));
    EXPECT_EQ(lines[0][3], QString());
    for (const QStringList& l : lines) EXPECT_EQ(l.size(), 41);
    EXPECT_EQ(lines[1][0], QStringLiteral("1"));
    EXPECT_EQ(lines.back()[0], QStringLiteral("12"));
    EXPECT_FALSE(Main->ExportPoller.isActive());
    // Each line holds the texts the page grid shows for the record.
    Main->UpdateTimerTimer();
    ASSERT_TRUE(page());
    for (int r = 1; r <= rows(); ++r) {
        if (Main->AdvStringGrid1->rowHeight(r) == 0) continue;
        const int n = cell(0, r).toInt();
        ASSERT_GE(n, 1);
        ASSERT_LT(std::size_t(n), lines.size());
        const QStringList& line = lines[std::size_t(n)];
        for (int c = 0; c < ColumnCount; ++c) EXPECT_EQ(line[c], cell(c, r)) << "record " << n << " column " << c;
    }

    // Filter on with a depth: the export starts that many records before the last one.
    filterdata f = THistFilterCore::instance().record();
    f.filteron = 1;
    f.searchcount = 3;
    THistFilterCore::instance().setrecord(f);
    Main->CSVExport1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->busy(); }));
    const std::vector<QStringList> filtered = csvlines(readFile(file));
    ASSERT_EQ(filtered.size(), 5u);
    EXPECT_EQ(filtered[1][0], QStringLiteral("9"));

    // A file that cannot be made: a message naming it, and the export ends.
    ui::setSaveDialogHook([&](const QString&) { return inst().root.path() + QStringLiteral("no/such/folder.csv"); });
    Main->CSVExport1Click();
    EXPECT_FALSE(Main->busy());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no/such/folder.csv")));
    // Cancelled: nothing happens and searches work at once.
    ui::setSaveDialogHook([](const QString&) { return QString(); });
    Main->CSVExport1Click();
    EXPECT_FALSE(Main->busy());
}

TEST_F(Viewer, ExportsStopWhenAskedAndKeepTheirLimit) {
    testing::TransportSeries series;
    series.count = 70000;
    series.tans = 1;
    series.group = 1;
    ASSERT_TRUE(testing::writeTransportSeries(history(), series));
    // Every record a head of its own.
    std::vector<transport> all = testing::readTransportFile(history());
    for (transport& t : all) {
        t.prev = t.offset;
        t.next = 0;
        t.flags = fahrtflag::Closed;
        t.result = 0;
    }
    {
        QFile f(history());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(all.data()), qint64(all.size() * kRec));
    }
    start();
    // The user presses the message window's button after the first chunk: the CSV keeps its lines.
    const QString csv = inst().root.path() + QStringLiteral("part.csv");
    ui::setSaveDialogHook([&](const QString&) { return csv; });
    Main->CSVExport1Click();
    TQZMsg::hidemsg();
    ASSERT_TRUE(waitUntil([] { return !Main->busy(); }, 60s));
    const std::vector<QStringList> lines = csvlines(readFile(csv));
    EXPECT_GE(lines.size(), 5002u);
    EXPECT_LE(lines.size(), 5004u);

    // More rows than a sheet takes: the message and 65,536 rows.
    const QString xlsx = inst().root.path() + QStringLiteral("all.xlsx");
    ui::setSaveDialogHook([&](const QString&) { return xlsx; });
    Main->Export1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->ExportPoller.isActive(); }, 240s));
    EXPECT_EQ(sheet(xlsx, "load_workbook(sys.argv[1],read_only=True).active\nprint(ws.calculate_dimension())", 120000),
              QStringLiteral("A2:AK65536"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(TLanguage::gettext(285)));
}

TEST_F(Viewer, XlsxExportAndPrint) {
    heads(8);
    start();
    const QString file = inst().root.path() + QStringLiteral("list.xlsx");
    // A cancelled save writes nothing.
    ui::setSaveDialogHook([](const QString&) { return QString(); });
    Main->Export1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->ExportPoller.isActive(); }));
    EXPECT_FALSE(QFile::exists(file));
    ui::setSaveDialogHook([&](const QString&) { return file; });
    Main->Export1Click();
    ASSERT_TRUE(waitUntil([] { return !Main->ExportPoller.isActive(); }));
    ASSERT_TRUE(QFile::exists(file));
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import openpyxl,sys\n"
                                                   "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                                   "print(ws.max_row)\n"
                                                   "print(ws.cell(2,1).value)\n"
                                                   "print(ws.cell(3,1).value)\n"
                                                   "print(ws.cell(3,29).fill.fgColor.rgb)\n"),
              file});
    ASSERT_TRUE(py.waitForFinished(30000));
    const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(out.size(), 4) << py.readAllStandardError().toStdString();
    EXPECT_EQ(out[0], QStringLiteral("10"));  // an empty row, the titles, records 1 to 8
    EXPECT_EQ(out[1], TLanguage::gettext(110));
    EXPECT_EQ(out[2], QStringLiteral("1"));
    EXPECT_EQ(out[3], QStringLiteral("FFD00000"));  // the first colour of the red result cell

    // The window printed to a PDF.
    const QString pdf = inst().root.path() + QStringLiteral("print.pdf");
    ui::setPrintDialogHook([&] { return pdf; });
    Main->Print1Click();
    QProcess ppm;
    ppm.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), pdf,
                                           inst().root.path() + QStringLiteral("page")});
    ASSERT_TRUE(ppm.waitForFinished(30000));
    EXPECT_EQ(ppm.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(inst().root.path() + QStringLiteral("page-1.png")));

    // A print that cannot be written says so, with the file's name.
    const QString lost = inst().root.path() + QStringLiteral("missing/print.pdf");
    ui::setPrintDialogHook([&] { return lost; });
    messages.clear();
    Main->Print1Click();
    EXPECT_EQ(messages, QStringList{TLanguage::gettext(291) + u' ' + lost});
}

}  // namespace
}  // namespace kavlo::history
