// The statistics forms with real files: the cross table's grid and print, the time chart's figures,
// picture and print, the performance statistics driven by their timers with the result grid, its
// export and print, and the three VPL tables. With KAVLO_SCREENSHOTS naming a folder the forms are
// also saved there as PNG pictures of realistic data.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QtCharts/QChartView>
#include <functional>
#include <random>

#include "history/Hist30CrossTable.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30PerfomanceStat.h"
#include "history/Hist30TimeStatistics.h"
#include "history/Hist30VPLStatistik1.h"
#include "history/Hist30VPLStatistik2.h"
#include "history/Hist30VPLStatistik3.h"
#include "history/tests/StatRecords.h"
#include "platform/Clock.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::TransportFileBuilder;

constexpr double kSec = 1.0 / 86400.0;
constexpr double kMin = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;

using tests::trip;

QString pdftext(const QString& pdf) {
    const QByteArray keep = qgetenv("KAVLO_SCREENSHOTS");
    if (!keep.isEmpty()) {
        const QString copy = QString::fromLocal8Bit(keep) + u'/' + QFileInfo(pdf).fileName();
        QFile::remove(copy);
        QFile::copy(pdf, copy);
    }
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Saves a picture of `w` when KAVLO_SCREENSHOTS names a folder; returns the picture.
QImage shot(QWidget* w, const QString& name) {
    w->show();
    QApplication::processEvents();
    const QImage img = w->grab().toImage();
    const QByteArray dir = qgetenv("KAVLO_SCREENSHOTS");
    if (!dir.isEmpty()) img.save(QString::fromLocal8Bit(dir) + u'/' + name + QStringLiteral(".png"));
    return img;
}

bool hascolour(const QImage& img, auto pred) {
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (pred(img.pixelColor(x, y))) return true;
    return false;
}

class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        clock::setNow(encodeDateTime(2024, 4, 10, 12));
        fe.init(dir.path(), 1);
        TLanguage::reset();
        TLanguage::setdir(testing::programDir());
        TLanguage::setlanguage(0);
        filter.setrecord(THistFilterCore::initialrecord());
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return answer;
        });
        m_print = ui::setPrintDialogHook([this] { return pdf; });
    }
    void TearDown() override {
        ui::setMessageBoxHook(m_hook);
        ui::setPrintDialogHook(m_print);
        fe.shutdown();
        clock::setNow(std::nullopt);
    }
    void write() { ASSERT_TRUE(b.write(dir.path() + QStringLiteral("JobHist20.qzw"))); }

    // A month of traffic between zones 3 to 6: journeys of one to three legs, some faulted, and
    // the zones' state changes in the event files.
    void realistic(int transports) {
        std::mt19937 rnd(7);
        const TDateTime first = encodeDateTime(2024, 3, 1);
        for (int i = 0; i < transports; ++i) {
            const TDateTime t = first + 30.0 * i / transports + (rnd() % 600) * kSec;
            const std::uint32_t tan = 0x03000001 + std::uint32_t(i);
            const int legs = 1 + int(rnd() % 3);
            const std::uint16_t from = std::uint16_t(((3 + rnd() % 4) << 8) | (1 + rnd() % 8));
            const std::uint16_t to = std::uint16_t(((3 + rnd() % 4) << 8) | (1 + rnd() % 8));
            const std::uint32_t origin = 0x100 + rnd() % 12, dest = 0x200 + rnd() % 10;
            TDateTime at = t;
            for (int l = 0; l < legs; ++l) {
                transport r = trip(tan, at, 20 + rnd() % 90, origin, dest);
                r.gsdev = r.lsdev = from;
                r.gedev = r.ledev = to;
                r.result = std::int16_t(l + 1 < legs ? (rnd() % 2 ? -2 : 0) : (rnd() % 25 == 0 ? 65 : 0));
                r.starttime = t;
                b.add(r);
                at = r.lasttime + (rnd() % 40) * kSec;
            }
        }
        write();
        for (int z = 3; z <= 6; ++z) {
            TDateTime t = first + z * kHour;
            int state = 1;
            while (t < first + 30) {
                const int next = std::array<int, 6>{1, 5, 3, 0, 5, 1}[rnd() % 6];
                eventdata e{};
                e.address = std::uint16_t(z << 8 | 1);
                // A result event between state changes: now and then a fault, cleared by the next start.
                e.type = next == state ? (rnd() % 2 ? 2 : 6) : 11;
                e.value1 = next == state ? (rnd() % 4 == 0 ? 65 : 0) : next;
                e.time = t;
                ASSERT_EQ(fe.writeevent(e), 0);
                state = next;
                t += (5 + rnd() % 240) * kMin;
            }
        }
    }

    EnvGuard env{"PUBLIC"};
    TempDir dir;
    TQZFE fe;
    THistFilterCore filter;
    TransportFileBuilder b;
    QStringList messages;
    int answer = ui::IDOK;
    QString pdf;
    ui::MessageBoxHook m_hook;
    ui::PrintDialogHook m_print;
};

// --- cross table ---

TEST_F(Forms, CrossTableSortsKeysAndKeepsCountsInPlace) {
    TCrossTable form(nullptr, &filter, &fe);
    form.settexts();
    form.fillgrid(false);  // nothing counted
    EXPECT_EQ(form.AdvStringGrid1->colCount(), 2);
    EXPECT_EQ(form.AdvStringGrid1->rowCount(), 2);
    EXPECT_EQ(form.AdvStringGrid1->cell(1, 1), QStringLiteral("0"));
    EXPECT_FALSE(form.AdvStringGrid1->cell(0, 0).isEmpty());
    EXPECT_EQ(form.AdvStringGrid1->cell(1, 0), form.AdvStringGrid1->cell(0, 1));

    b.add(trip(0x01000001, 45000.5, 30, 0x30, 0x10));
    b.add(trip(0x01000002, 45000.5, 30, 0x30, 0x10));
    b.add(trip(0x01000003, 45000.5, 30, 0x20, 0x30));
    write();
    form.Start1Click();
    form.Start1Click();  // a start during the pass starts nothing else
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return !form.Poller.isActive();
    }));
    const ui::Grid* g = form.AdvStringGrid1;
    ASSERT_EQ(g->colCount(), 5);
    EXPECT_EQ(g->cell(2, 0), QStringLiteral("10"));
    EXPECT_EQ(g->cell(3, 0), QStringLiteral("20"));
    EXPECT_EQ(g->cell(4, 0), QStringLiteral("30"));
    EXPECT_EQ(g->cell(0, 4), QStringLiteral("30"));
    EXPECT_EQ(g->cell(4, 2), QStringLiteral("2"));  // from 0x30 to 0x10
    EXPECT_EQ(g->cell(3, 4), QStringLiteral("1"));  // from 0x20 to 0x30
    EXPECT_EQ(g->cell(4, 1), QStringLiteral("2"));  // from 0x30 in all
    EXPECT_EQ(g->cell(1, 2), QStringLiteral("2"));  // to 0x10 in all
    EXPECT_EQ(g->cell(1, 1), QStringLiteral("3"));
    EXPECT_FALSE(form.ProgressBar1->isVisible());
}

TEST_F(Forms, CrossTableHeadersFollowTheModeOfThePass) {
    EXPECT_EQ(TCrossTable::keytext(0x030C, true), QStringLiteral("Z3 S12"));
    EXPECT_EQ(TCrossTable::keytext(0xABC, false), QStringLiteral("ABC"));
    for (std::uint32_t i = 0; i < 30000; ++i) b.add(trip(0x01000001 + i, 45000.5, 30, 0x30, 0x10));
    write();
    TCrossTable form(nullptr, &filter, &fe);
    form.Device1Click(form.Device1);
    form.start();
    form.Device1Click(form.Destination1);  // switched while the pass runs
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return !form.Poller.isActive();
    }, std::chrono::seconds(60)));
    // The keys are device addresses 0x0111 and 0x0122 (sampleTransport's zone 1).
    EXPECT_EQ(form.AdvStringGrid1->cell(2, 0), QStringLiteral("Z1 S17"));
    EXPECT_EQ(form.AdvStringGrid1->cell(3, 0), QStringLiteral("Z1 S34"));
}

TEST_F(Forms, CrossTablePrintsWithProductAndDate) {
    TCrossTable form(nullptr, &filter, &fe);
    form.settexts();
    form.fillgrid(false);
    pdf = dir.path() + QStringLiteral("cross.pdf");
    form.Print1Click();
    const QString text = pdftext(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Kavlo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")))) << text.toStdString();
}

// Every file or print the user asked for that cannot be written says so with its name, as the
// transport list's export does: here into a folder that does not exist, which no user can write.
TEST_F(Forms, EveryExportAndPrintThatFailsSaysSoWithTheName) {
    const QString missing = dir.path() + QStringLiteral("missing/");
    PerformanceCalc calc(&fe);
    calc.keyindex(0x100, true);
    calc.keyindex(0x200, false);
    calc.pairs(PerformanceCalc::Mode::Total).at(1, 1).count[24] = {5, 2};
    TCrossTable cross(nullptr, &filter, &fe);
    TTimeStatistics times(nullptr, &filter, &fe);
    TPerformanceStat perf(nullptr, &fe);
    TVPLStatistik1 vpl;
    vpl.settexts();
    vpl.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    int vplindex = 1;
    auto old = TVPLFrame::setexporthook([&](const QString&, const QStringList&, int& index) {
        index = vplindex;
        return missing + QStringLiteral("table");
    });
    struct Case {
        const char* name;
        QString file;
        std::function<void()> click;
    } cases[] = {
        {"cross table print", missing + QStringLiteral("cross.pdf"), [&] { cross.Print1Click(); }},
        {"time statistics print", missing + QStringLiteral("times.pdf"), [&] { times.print1Click(); }},
        {"performance print", missing + QStringLiteral("perf.pdf"), [&] { perf.Button3Click(); }},
        {"performance export", missing + QStringLiteral("perf.xlsx"), [&] { perf.Button4Click(); }},
        {"VPL print", missing + QStringLiteral("vpl.pdf"), [&] { vpl.Button3Click(); }},
        {"VPL export as CSV", missing + QStringLiteral("table.csv"), [&] { vplindex = 1; vpl.Button2Click(); }},
        {"VPL export as xlsx", missing + QStringLiteral("table.xlsx"), [&] { vplindex = 2; vpl.Button2Click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        pdf = c.file;
        auto save = ui::setSaveDialogHook([&](const QString&) { return c.file; });
        c.click();
        ui::setSaveDialogHook(save);
        EXPECT_EQ(messages, QStringList{TLanguage::gettext(291) + u' ' + c.file});
        EXPECT_FALSE(QFile::exists(c.file));
    }
    // Cancelled, nothing is said.
    messages.clear();
    pdf.clear();
    cross.Print1Click();
    times.print1Click();
    EXPECT_TRUE(messages.isEmpty());
    TVPLFrame::setexporthook(old);
}

// --- time statistics ---

TEST_F(Forms, TimeChartFigures) {
    timeresult r;
    r.hourcount[8] = 2;
    r.hoursum[8] = 61 * kSec;
    r.totalcount = 2;
    r.totalsum = 61 * kSec;
    TimeChartData d = TTimeStatistics::chartdata(r, TTimeStatistics::std1Mode);
    ASSERT_EQ(d.labels.size(), 24);
    EXPECT_EQ(d.labels[8], QStringLiteral("8-9"));
    EXPECT_EQ(d.labels[23], QStringLiteral("23-24"));
    EXPECT_EQ(d.counts[8], 2);
    EXPECT_DOUBLE_EQ(d.seconds[8], 30.5);
    EXPECT_FALSE(d.haspoint[7]);
    EXPECT_DOUBLE_EQ(d.leftmax, 61);
    EXPECT_TRUE(d.title[0].endsWith(QStringLiteral("2")));
    EXPECT_TRUE(d.title[1].endsWith(QStringLiteral(" 00:00:30 (30.5s)"))) << d.title[1].toStdString();
    EXPECT_EQ(TTimeStatistics::secondstext(12.34 * kSec), QStringLiteral("12.3"));
    EXPECT_EQ(TTimeStatistics::secondstext(12.36 * kSec), QStringLiteral("12.4"));
    EXPECT_EQ(TTimeStatistics::chartdata(r, TTimeStatistics::week1Mode).labels.size(), 53);
    const TimeChartData year = TTimeStatistics::chartdata(r, TTimeStatistics::jahr1Mode);
    EXPECT_EQ(year.labels.size(), 366);
    EXPECT_FALSE(year.marks);
    EXPECT_EQ(TTimeStatistics::chartdata(r, TTimeStatistics::tag1Mode).labels[0], TLanguage::gettext(235));
    EXPECT_EQ(TTimeStatistics::chartdata(r, TTimeStatistics::monat1Mode).labels[11], TLanguage::gettext(266));
    // Nothing counted: zero everywhere, and a left axis that still has a scale.
    const TimeChartData none = TTimeStatistics::chartdata(timeresult{}, TTimeStatistics::std1Mode);
    EXPECT_TRUE(none.title[0].endsWith(QStringLiteral("0")));
    EXPECT_TRUE(none.title[1].endsWith(QStringLiteral("00:00:00 (0s)"))) << none.title[1].toStdString();
    EXPECT_EQ(none.leftmax, 1);
}

TEST_F(Forms, TimeChartDrawsBarsRedrawsByModeAndPrints) {
    realistic(3000);
    TTimeStatistics form(nullptr, &filter, &fe);
    form.resize(1000, 600);
    form.show();  // the first activation starts a pass
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return !form.Poller.isActive();
    }, std::chrono::seconds(60)));
    EXPECT_GT(TTimeStatistics::figures().totalcount, 3000);
    const QImage img = shot(&form, QStringLiteral("timestatistics_hours"));
    // Green bars and the blue line are on the picture.
    EXPECT_TRUE(hascolour(img, [](const QColor& c) { return c.green() > 120 && c.red() < 90 && c.blue() < 90; }));
    EXPECT_TRUE(hascolour(img, [](const QColor& c) { return c.blue() > 180 && c.red() < 60 && c.green() < 60; }));
    // The legend: a check box per series, named like it; a cleared one hides its series (the line's
    // pointers with the line), also in the next drawing, until it is checked again.
    const auto blue = [](const QColor& c) { return c.blue() > 180 && c.red() < 60 && c.green() < 60; };
    const auto green = [](const QColor& c) { return c.green() > 120 && c.red() < 90 && c.blue() < 90; };
    const auto plot = [&](const QString& name) {
        const QImage all = shot(&form, name);
        const QPoint legend = form.Legend1->mapTo(&form, QPoint(0, 0));
        return all.copy(0, 0, legend.x() - 2, all.height());  // the chart without the legend's icons
    };
    EXPECT_TRUE(TLanguage::gettext(243).contains(form.LegendBars->text()));
    EXPECT_TRUE(TLanguage::gettext(242).contains(form.LegendLine->text()));
    EXPECT_FALSE(form.LegendLine->text().isEmpty());
    EXPECT_TRUE(form.LegendBars->isChecked() && form.LegendLine->isChecked());
    EXPECT_TRUE(form.Legend1->isVisible());
    form.LegendLine->click();
    EXPECT_FALSE(hascolour(plot(QStringLiteral("timestatistics_noline")), blue));
    form.LegendBars->click();
    EXPECT_FALSE(hascolour(plot(QStringLiteral("timestatistics_nothing")), green));
    form.std1Click(form.week1);
    EXPECT_EQ(form.shown().labels.size(), 53);
    EXPECT_TRUE(form.thread().idle());  // only redrawn
    EXPECT_FALSE(hascolour(plot(QStringLiteral("timestatistics_weeks_hidden")), blue));
    form.LegendLine->click();
    form.LegendBars->click();
    EXPECT_TRUE(hascolour(plot(QStringLiteral("timestatistics_weeks")), blue));
    EXPECT_TRUE(hascolour(plot(QStringLiteral("timestatistics_weeks")), green));
    form.std1Click(form.tag1);
    shot(&form, QStringLiteral("timestatistics_weekdays"));
    form.std1Click(form.jahr1);
    shot(&form, QStringLiteral("timestatistics_days"));
    pdf = dir.path() + QStringLiteral("chart.pdf");
    form.print1Click();
    EXPECT_TRUE(pdftext(pdf).contains(TLanguage::gettext(242))) << pdftext(pdf).toStdString();
}

// --- performance statistics ---

TEST_F(Forms, PerformanceRangeDefaultsToThePreviousMonth) {
    TPerformanceStat form(nullptr, &fe);
    form.FormActivate();
    EXPECT_EQ(form.DateTimePicker1->date(), QDate(2024, 3, 1));
    EXPECT_EQ(form.DateTimePicker2->date(), QDate(2024, 3, 31));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("31"));
    EXPECT_FALSE(form.Button5->isVisibleTo(&form));  // module flag 1 is off
    clock::setNow(encodeDateTime(2024, 1, 15, 9));
    TPerformanceStat january(nullptr, &fe);
    january.FormActivate();
    EXPECT_EQ(january.DateTimePicker1->date(), QDate(2023, 12, 1));
    EXPECT_EQ(january.Edit1->text(), QStringLiteral("31"));
    january.setrange(QDate(2024, 2, 1), QDate(2024, 2, 29));
    EXPECT_EQ(january.Edit1->text(), QStringLiteral("29"));
}

TEST_F(Forms, PerformanceCalculatesShowsExportsAndPrints) {
    realistic(2000);
    TPerformanceStat form(nullptr, &fe);
    form.resize(2750, 420);  // every column in the picture
    form.show();
    form.calc().setticksize(500);
    form.Button2Click();
    EXPECT_FALSE(form.Button2->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return form.Button2->isEnabled();
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    const ui::Grid* g = form.AdvStringGrid1;
    ASSERT_EQ(g->rowCount(), 6);  // header, totals, zones 3 to 6
    EXPECT_EQ(g->cell(0, 2), QStringLiteral("3"));
    EXPECT_EQ(g->cell(0, 5), QStringLiteral("6"));
    EXPECT_TRUE(g->cell(1, 1).endsWith(QStringLiteral(" (*)")));
    const QString totalcount = g->cell(1, 1);
    shot(&form, QStringLiteral("performance_total"));

    // Total and Peak switch from the blocks, the files gone.
    QFile::remove(dir.path() + QStringLiteral("JobHist20.qzw"));
    QDir(dir.path() + QStringLiteral("CAN-Data")).removeRecursively();
    form.RadioPeak->click();
    EXPECT_NE(g->cell(1, 1), totalcount);
    EXPECT_EQ(g->rowCount(), 6);
    shot(&form, QStringLiteral("performance_peak"));
    pdf = dir.path() + QStringLiteral("perf.pdf");
    form.Button3Click();
    const QString printed = pdftext(pdf);
    EXPECT_TRUE(printed.contains(TLanguage::gettext(950) + QStringLiteral(":"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(TLanguage::gettext(968) + QStringLiteral(":"))) << printed.toStdString();
    form.RadioTotal->click();
    EXPECT_EQ(g->cell(1, 1), totalcount);

    const QString xlsx = dir.path() + QStringLiteral("perf.xlsx");
    QFile::copy(pdf, xlsx);  // an existing file is overwritten
    auto save = ui::setSaveDialogHook([&](const QString&) { return xlsx; });
    form.Button4Click();
    ui::setSaveDialogHook(save);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
                                                   "print(ws.cell(2,2).value); print(ws.cell(3,1).value); print(ws.max_column)"),
              xlsx});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(lines.size(), 3) << py.readAllStandardError().toStdString();
    EXPECT_EQ(lines[0], totalcount);
    EXPECT_EQ(lines[1], QStringLiteral("3"));
    EXPECT_EQ(lines[2], QStringLiteral("34"));
}

TEST_F(Forms, PerformanceReadErrorOnAnEmptyHistory) {
    write();
    TPerformanceStat form(nullptr, &fe);
    form.FormActivate();
    form.Button2Click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return form.Button2->isEnabled();
    }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Read-Error!")});
    EXPECT_FALSE(form.calculating());
}

// --- VPL tables ---

TEST_F(Forms, VPLTablesFromTheBlocks) {
    PerformanceCalc calc(&fe);
    pairstats& p = calc.pairs(PerformanceCalc::Mode::Total);
    EXPECT_EQ(calc.keyindex(0x20, true), 1);
    EXPECT_EQ(calc.keyindex(0x1F, true), 2);
    EXPECT_EQ(calc.keyindex(0x30, false), 1);
    p.at(1, 1).count[24] = {4, 1};
    p.at(1, 1).count[9] = {4, 1};
    p.at(2, 1).count[24] = {4, 0};
    p.at(2, 1).count[10] = {4, 0};
    p.at(1, 1).wait = 4 * kMin;
    p.at(0, 1).count[24] = {8, 1};
    p.at(0, 1).wait = 4 * kMin;

    TVPLStatistik1 x;
    x.showdata(p);
    const ui::Grid* g = x.AdvStringGrid1;
    ASSERT_EQ(g->rowCount(), 5);
    EXPECT_EQ(g->cell(1, 3), QStringLiteral("1F"));  // sorted before 20
    EXPECT_EQ(g->cell(1, 4), QStringLiteral("20"));
    EXPECT_EQ(g->cell(3, 3), QStringLiteral("4 / 0"));
    EXPECT_EQ(g->cell(4 + 10, 3), QStringLiteral("4"));
    EXPECT_EQ(g->cell(4 + 9, 4), QStringLiteral("4 / 1"));
    EXPECT_EQ(g->cell(4 + 9, 3), QString());
    EXPECT_EQ(g->cell(4, 1), QStringLiteral("0h"));

    TVPLStatistik3 m;
    m.showdata(p);
    const ui::Grid* w = m.AdvStringGrid1;
    ASSERT_EQ(w->colCount(), 5);
    ASSERT_EQ(w->rowCount(), 4);
    EXPECT_EQ(w->cell(3, 0), QStringLiteral("1F"));
    EXPECT_EQ(w->cell(4, 3), QStringLiteral("00:01:00"));  // 4 minutes over 4 transports
    EXPECT_EQ(w->cell(2, 3), QStringLiteral("00:00:30"));  // the destination over all origins
    EXPECT_EQ(w->cell(2, 2), QString());
    m.Button4Click();
    EXPECT_EQ(w->colCount(), 4);
    EXPECT_EQ(w->rowCount(), 5);
    EXPECT_EQ(w->cell(3, 4), QStringLiteral("00:01:00"));
    EXPECT_EQ(w->cell(0, 3), QStringLiteral("1F"));
    m.Button4Click();
    EXPECT_EQ(w->cell(4, 3), QStringLiteral("00:01:00"));
    EXPECT_EQ(w->colCount(), 5);

    TVPLStatistik2 z;
    z.showdata(calc.zones(PerformanceCalc::Mode::Total));  // before any calculation
    EXPECT_EQ(z.AdvStringGrid1->rowCount(), 2);
    EXPECT_EQ(z.AdvStringGrid1->cell(0, 1), QString());
    zonestats& zs = calc.zones(PerformanceCalc::Mode::Total);
    zs.present[0] = zs.present[4] = 1;
    zs.episodes[4][24] = zs.episodes[0][24] = {4, 1};
    zs.episodes[4][7] = {4, 1};
    z.showdata(zs);
    EXPECT_EQ(z.AdvStringGrid1->cell(0, 1), QStringLiteral("Z0"));
    EXPECT_EQ(z.AdvStringGrid1->cell(0, 2), QStringLiteral("Z4"));
    EXPECT_EQ(z.AdvStringGrid1->cell(9, 2), QStringLiteral("4/1"));
    EXPECT_EQ(z.AdvStringGrid1->cell(8, 2), QString());

    // Print titles: caption, range, and the peak window in Peak mode.
    const TDateTime s = encodeDateTime(2024, 3, 1), e = encodeDateTime(2024, 3, 31) + 86399.0 / 86400;
    x.settexts();
    x.setrange({s, e, 10 * kHour, 15 * kHour, true});
    pdf = dir.path() + QStringLiteral("x.pdf");
    x.Button3Click();
    const QString printed = pdftext(pdf);
    EXPECT_TRUE(printed.contains(TLanguage::gettext(986))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(TLanguage::gettext(968) + QStringLiteral(": "))) << printed.toStdString();
    EXPECT_EQ(x.printtitle().size(), 3);
}

TEST_F(Forms, VPLExportChoosesTheFilterAndTheExtension) {
    PerformanceCalc calc(&fe);
    for (std::uint32_t i = 0; i < 3; ++i) calc.keyindex(0x100 + i, true);
    for (std::uint32_t i = 0; i < 2; ++i) calc.keyindex(0x200 + i, false);
    calc.pairs(PerformanceCalc::Mode::Total).at(1, 2).count[24] = {5, 2};
    TVPLStatistik1 x;
    x.settexts();
    x.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    QStringList offered;
    QString name = dir.path() + QStringLiteral("table");
    int choose = 2;
    auto old = TVPLFrame::setexporthook([&](const QString& def, const QStringList& filters, int& index) {
        EXPECT_EQ(def, x.windowTitle());
        offered = filters;
        index = choose;
        return name;
    });
    x.Button2Click();
    EXPECT_EQ(offered.size(), 2);
    EXPECT_TRUE(QFile::exists(name + QStringLiteral(".xlsx")));
    // An existing xlsx file is only overwritten when the user agrees.
    answer = ui::IDCANCEL;
    QFile::resize(name + QStringLiteral(".xlsx"), 3);
    x.Button2Click();
    EXPECT_EQ(QFileInfo(name + QStringLiteral(".xlsx")).size(), 3);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("File "))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" already exists\rOk to overwrite ?")));
    choose = 1;
    x.Button2Click();
    const QByteArray csv = testing::readFile(name + QStringLiteral(".csv"));
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(csv.contains("\r\n1;100;200;0 / 0;"));
    EXPECT_TRUE(csv.contains("\r\n2;100;201;5 / 2;"));
    TVPLFrame::setexporthook(old);
}

TEST_F(Forms, VPLXTableAboveASheetIsCsvOnly) {
    PerformanceCalc calc(&fe);
    for (std::uint32_t i = 0; i < 257; ++i) calc.keyindex(0x1000 + i, true);
    for (std::uint32_t i = 0; i < 256; ++i) calc.keyindex(0x2000 + i, false);
    TVPLStatistik1 x;
    x.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    EXPECT_EQ(x.AdvStringGrid1->rowCount(), 65795);
    QStringList offered;
    auto old = TVPLFrame::setexporthook([&](const QString&, const QStringList& filters, int& index) {
        offered = filters;
        index = 1;
        return QString();
    });
    x.Button2Click();
    TVPLFrame::setexporthook(old);
    EXPECT_EQ(offered, QStringList{QStringLiteral("CSV (*.csv)")});
}

TEST_F(Forms, RealisticTablesRender) {
    realistic(2000);
    PerformanceCalc calc(&fe);
    calc.setrange(encodeDateTime(2024, 3, 1), encodeDateTime(2024, 3, 31) + 86399.0 / 86400, 10 * kHour, 15 * kHour);
    ASSERT_TRUE(calc.begintransportpass());
    while (!calc.transporttick()) {
    }
    calc.beginzonepass();
    while (!calc.zonetick()) {
    }
    TVPLStatistik1 x;
    x.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    x.resize(1300, 600);
    shot(&x, QStringLiteral("vpl_xtable"));
    TVPLStatistik2 z;
    z.showdata(calc.zones(PerformanceCalc::Mode::Total));
    z.resize(1226, 400);
    shot(&z, QStringLiteral("vpl_zones"));
    EXPECT_EQ(z.AdvStringGrid1->rowCount(), 6);
    TVPLStatistik3 m;
    m.showdata(calc.pairs(PerformanceCalc::Mode::Total));
    m.resize(1286, 500);
    shot(&m, QStringLiteral("vpl_wait"));
    b = TransportFileBuilder();
    TCrossTable cross(nullptr, &filter, &fe);
    cross.resize(900, 500);
    cross.show();
    cross.start();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return !cross.Poller.isActive();
    }, std::chrono::seconds(60)));
    shot(&cross, QStringLiteral("crosstable"));
    EXPECT_EQ(cross.AdvStringGrid1->colCount(), 2 + 12 + 10);
}

}  // namespace
}  // namespace kavlo::history
