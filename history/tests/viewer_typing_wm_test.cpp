// The history viewer of this process on a desktop (Xvfb with openbox), driven through the window
// system as a person drives it: the close event's text in the event pane and the remark of a
// closed transport that did not arrive; dates typed into the performance statistics and the
// filter; a range whose start lies after its end. Once with the shipped language file in the ini
// folder, once with an installation's own file that lacks the texts this system numbered itself.
// The save dialog of an export, where it starts. Pictures of the windows go to KAVLO_TEST_OUTPUT.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "history/Hist30Filter.h"
#include "history/Hist30FilterCore.h"
#include "history/Hist30Main.h"
#include "history/Hist30PerfomanceStat.h"
#include "history/Hist30Program.h"
#include "history/tests/DesktopViewer.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/DesktopWindows.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
namespace kt = kavlo::testing;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

QString pictures() { return kavlo::testing::pictureFolder(QStringLiteral("kavlo-viewer-typing")); }

constexpr std::uint32_t kClosedTan = 0x01000033;   // closed, not arrived
constexpr std::uint32_t kArrivedTan = 0x01000034;  // closed after its arrival

std::optional<kt::DesktopWindow> windowOf(const QWidget* w) {
    std::optional<kt::DesktopWindow> found;
    waitUntil(
        [&] {
            for (const auto& d : kt::windowsOf(QCoreApplication::applicationPid()))
                if (d.title == w->windowTitle()) found = d;
            return found.has_value();
        },
        30s);
    return found;
}

bool picture(const QWidget* w, const QString& name) {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const auto d = windowOf(w);
    return d && kt::pictureOf(*d).save(pictures() + name);
}

// A click into `field` of `form` as a person clicks it, the whole text selected (ctrl+A), `text`
// typed and the field left with Tab.
bool typeover(QWidget* form, QWidget* field, const QString& text) {
    const auto w = windowOf(form);
    if (!w) return false;
    const QPoint at = field->mapTo(form, QPoint(field->width() / 3, field->height() / 2));
    if (!kt::clickAt(*w, at)) return false;
    if (!waitUntil([&] { return field->hasFocus(); }, 30s)) return false;
    if (!kt::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")})) return false;
    if (!kt::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), text})) return false;
    if (!kt::xdotool({QStringLiteral("key"), QStringLiteral("Tab")})) return false;
    return waitUntil([&] { return !field->hasFocus(); }, 30s);
}

// A click on `button` of `form` that brings up a modal window: `answer` gets it once it shows (the
// window runs its own loop inside this one, so a timer does the looking) and closes it.
void whilemodal(QWidget* form, QWidget* button, const std::function<void(QWidget*, const kt::DesktopWindow&)>& answer) {
    bool seen = false;
    QTimer look;
    look.setInterval(200);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen || !modal->isVisible()) return;
        const auto w = windowOf(modal);
        if (!w) return;
        seen = true;
        QThread::msleep(300);
        answer(modal, *w);
    });
    look.start();
    const auto f = windowOf(form);
    if (!f) return;
    kt::clickAt(*f, button->mapTo(form, button->rect().center()));
    waitUntil([&] { return seen && !QApplication::activeModalWidget(); }, 60s);
}

// What the message box that the click brings up says; pictured as `name`, closed with Return.
QString messageof(QWidget* form, QWidget* button, const QString& name) {
    QString said;
    whilemodal(form, button, [&](QWidget* modal, const kt::DesktopWindow& w) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) said = box->text();
        kt::pictureOf(w).save(pictures() + name);
        kt::typeInto(w, {QStringLiteral("Return")});
    });
    return said;
}

// The folder the save dialog that the click brings up opens in; `path` is typed as the file's
// name (the name field has the focus) and taken with Return.
QString savedialogat(QWidget* form, QWidget* button, const QString& path, const QString& name) {
    QString at;
    whilemodal(form, button, [&](QWidget* modal, const kt::DesktopWindow& w) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) at = dialog->directory().absolutePath();
        kt::pictureOf(w).save(pictures() + name);
        kt::typeInto(w, {QStringLiteral("ctrl+a")});
        kt::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), path});
        kt::typeInto(w, {QStringLiteral("Return")});
    });
    return at;
}

// The installation's history: the two transports of zone 3 an hour ago, their close events in
// the month's event file.
void writehistory(const kt::DemoInstallation& d, TDateTime at) {
    TQZFE fe;
    fe.init(d.dataFolder, 1);
    kt::TransportFileBuilder history;
    for (const std::uint32_t tan : {kClosedTan, kArrivedTan}) {
        eventdata e{};
        e.address = 0x0301;
        e.type = tan == kClosedTan ? 4 : 18;
        e.value1 = std::int32_t(tan);
        e.time = at;
        e.checksum = TQZFE::calceventchecksum(e);
        ASSERT_EQ(fe.writeevent(e), 0);
        transport r = kt::sampleTransport(tan);
        r.lsdev = r.gsdev = 0x0301;
        r.gedev = r.ledev = 0x0302;
        r.starttime = at - 20.0 / 86400;
        r.regtime = at;
        r.lasttime = at + 1.0 / 86400;
        r.eventno = std::uint32_t(fe.eventcount(at, at) - 1);
        r.result = 0;
        r.flags = tan == kClosedTan ? fahrtflag::Closed : fahrtflag::Closed | fahrtflag::Arrived;
        history.add(r);
        at += 2.0 / 86400;
    }
    fe.shutdown();
    ASSERT_TRUE(history.write(d.dataFolder + QStringLiteral("JobHist20.qzw")));
}

// The shipped file, less the records of the given numbers: an installation's file from before.
QByteArray withoutnumbers(const QByteArray& shipped, std::span<const TLanguage::owntext> own) {
    QByteArray kept;
    for (qsizetype at = 0; at + qsizetype(sizeof(langentry)) <= shipped.size(); at += sizeof(langentry)) {
        langentry e;
        std::memcpy(&e, shipped.constData() + at, sizeof e);
        bool drop = false;
        for (const auto& o : own) drop = drop || o.nr == e.nr;
        if (!drop) kept.append(shipped.constData() + at, sizeof e);
    }
    return kept;
}

struct Installation {
    kt::TempDir tmp;
    kt::DemoInstallation d;
    std::unique_ptr<kt::DemoEnvironment> env;
};

// The installation outlives the viewer on it.
struct Viewer : Installation, history::tests::DesktopViewer {
    void start(bool owntextsmissing) {
        kt::DemoOptions o;
        o.unattended = true;
        d = kt::makeDemoInstallation(tmp.path(), 0, o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        env = std::make_unique<kt::DemoEnvironment>(d);
        ::unsetenv("KAVLO_MESSAGE_LOG");  // the boxes on the screen
        writehistory(d, clock::now() - 1.0 / 24);
        // The viewer's texts come from the ini folder.
        const QByteArray shipped = kt::readFile(d.programFolder + QString::fromLatin1(TLanguage::filename));
        ASSERT_FALSE(shipped.isEmpty());
        QFile f(d.iniFolder + QString::fromLatin1(TLanguage::filename));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(owntextsmissing ? withoutnumbers(shipped, TLanguage::owntexts()) : shipped);
        f.close();
        ASSERT_TRUE(startviewer(QSize(1500, 850)));
        ASSERT_TRUE(waitUntil([this] { return row(kClosedTan) > 0 && row(kArrivedTan) > 0; }, 60s)) << "no page";
    }
    ui::Grid* page() const { return main->AdvStringGrid1; }
    // The page row that shows the TAN, 0 when none does.
    int row(std::uint32_t tan) const {
        const QString hex = QStringLiteral("%1").arg(tan, 8, 16, QLatin1Char('0')).toUpper();
        for (int r = 1; r < page()->rowCount(); ++r)
            for (int c = 0; c < page()->colCount(); ++c)
                if (page()->cell(c, r) == hex) return r;
        return 0;
    }
    bool clickrow(int r) const {
        const auto w = windowOf(main);
        if (!w) return false;
        const QRect cell = page()->cellRect(1, r);
        return !cell.isEmpty() && kt::clickAt(*w, page()->mapTo(main, cell.center()));
    }
};

void closeevent(Viewer& v) {
    const QString closed = TLanguage::gettext(199);
    ASSERT_FALSE(closed.isEmpty());
    const QString tan = QStringLiteral("  TAN=%1").arg(kClosedTan, 8, 16, QLatin1Char('0')).toUpper();
    ASSERT_TRUE(v.clickrow(v.row(kClosedTan)));
    const bool listed = waitUntil([&] { return v.main->Memo1->toPlainText().contains(closed + tan); }, 30s);
    picture(v.main, QStringLiteral("close-event.png"));
    EXPECT_TRUE(listed) << v.main->Memo1->toPlainText().toStdString();
    // The remark column: "closed" for the one that did not arrive, "arrived" for the other.
    const auto remark = [&](std::uint32_t t) { return v.page()->cell(28, v.row(t)); };
    const auto remarks = [&](std::uint32_t t) { return remark(t).split(QStringLiteral("  ")); };
    EXPECT_TRUE(remarks(kClosedTan).contains(closed)) << remark(kClosedTan).toStdString();
    EXPECT_TRUE(remarks(kArrivedTan).contains(TLanguage::gettext(197))) << remark(kArrivedTan).toStdString();
    EXPECT_FALSE(remarks(kArrivedTan).contains(closed));
}

void typeddates() {
    history::TPerformanceStat* perf = history::PerformanceStat;
    ASSERT_NE(perf, nullptr);
    perf->show();
    ASSERT_TRUE(windowOf(perf));
    const int year = fromDateTime(clock::now()).date().year() + 1;  // no default lies there
    struct Case {
        QWidget* field;
        QString typed;
        QDate taken;
    };
    const Case cases[] = {
        {perf->DateTimePicker1, QStringLiteral("17 Dec %1").arg(year), QDate(year, 12, 17)},
        {perf->DateTimePicker2, QStringLiteral("30 Dec %1").arg(year), QDate(year, 12, 30)},
        {perf->DateTimePicker1, QStringLiteral("3 Jun %1").arg(year), QDate(year, 6, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ASSERT_TRUE(typeover(perf, c.field, c.typed));
        EXPECT_EQ(static_cast<QDateEdit*>(c.field)->date(), c.taken);
    }
    EXPECT_EQ(perf->Edit1->text(), QStringLiteral("211"));  // 3 June to 30 December
    picture(perf, QStringLiteral("performance-typed.png"));

    // A start after the end is said, and nothing is counted.
    ASSERT_TRUE(typeover(perf, perf->DateTimePicker1, QStringLiteral("31 Dec %1").arg(year)));
    ASSERT_EQ(perf->DateTimePicker1->date(), QDate(year, 12, 31));
    const QString said = messageof(perf, perf->Button2, QStringLiteral("performance-start-after-end.png"));
    EXPECT_EQ(said, QStringLiteral("The start lies after the end!"));
    EXPECT_TRUE(perf->Button2->isEnabled());
    EXPECT_FALSE(perf->ProgressBar1->isVisible());
    perf->hide();

    // The filter's time window, dates and times typed.
    history::THistFilter* filter = history::HistFilter;
    ASSERT_NE(filter, nullptr);
    filter->show();
    ASSERT_TRUE(windowOf(filter));
    ASSERT_TRUE(typeover(filter, filter->DateTimePicker2, QStringLiteral("17 Dec %1").arg(year)));
    ASSERT_TRUE(typeover(filter, filter->DateTimePicker1, QStringLiteral("10:30:15")));
    ASSERT_TRUE(typeover(filter, filter->DateTimePicker4, QStringLiteral("16 Dec %1").arg(year)));
    ASSERT_TRUE(typeover(filter, filter->DateTimePicker3, QStringLiteral("08:05:00")));
    EXPECT_EQ(filter->DateTimePicker2->date(), QDate(year, 12, 17));
    EXPECT_EQ(filter->DateTimePicker1->time(), QTime(10, 30, 15));
    EXPECT_EQ(filter->DateTimePicker4->date(), QDate(year, 12, 16));
    EXPECT_EQ(filter->DateTimePicker3->time(), QTime(8, 5, 0));
    EXPECT_TRUE(filter->CheckBox5->isChecked() && filter->CheckBox6->isChecked());
    picture(filter, QStringLiteral("filter-typed.png"));
    EXPECT_EQ(messageof(filter, filter->Button1, QStringLiteral("filter-start-after-end.png")),
              QStringLiteral("The start lies after the end!"));
    EXPECT_TRUE(filter->isVisible());  // left open to mend
    ASSERT_TRUE(typeover(filter, filter->DateTimePicker4, QStringLiteral("18 Dec %1").arg(year)));
    const auto w = windowOf(filter);
    ASSERT_TRUE(w);
    ASSERT_TRUE(kt::clickAt(*w, filter->Button1->mapTo(filter, filter->Button1->rect().center())));
    ASSERT_TRUE(waitUntil([&] { return !filter->isVisible(); }, 30s));
    const filterdata f = filter->core().record();
    EXPECT_EQ(fromDateTime(f.fromtime), QDateTime(QDate(year, 12, 17), QTime(10, 30, 15)));
    EXPECT_EQ(fromDateTime(f.totime), QDateTime(QDate(year, 12, 18), QTime(8, 5, 0)));
}

// The export's save dialog starts in the home folder, then where the user saved last, which the
// viewer's own ini file keeps.
void savedialog(Viewer& v) {
    history::TPerformanceStat* perf = history::PerformanceStat;
    perf->show();
    ASSERT_TRUE(windowOf(perf));
    const QString exports = v.tmp.mkdir(QStringLiteral("exports"));
    EXPECT_EQ(savedialogat(perf, perf->Button4, exports + QStringLiteral("first.xlsx"), QStringLiteral("save-first.png")),
              QDir::homePath());
    EXPECT_TRUE(QFile::exists(exports + QStringLiteral("first.xlsx")));
    EXPECT_EQ(savedialogat(perf, perf->Button4, exports + QStringLiteral("second.xlsx"), QStringLiteral("save-second.png")),
              exports.chopped(1));
    EXPECT_TRUE(QFile::exists(exports + QStringLiteral("second.xlsx")));
    const IniFile ini(v.main->QZ3xBasic1.inifilename());
    EXPECT_TRUE(v.main->QZ3xBasic1.inifilename().startsWith(v.d.iniFolder));
    EXPECT_EQ(ini.readString(QStringLiteral("SaveDialog"), QStringLiteral("Folder")), exports.chopped(1));
    perf->hide();
}

TEST(ViewerTyping, WithTheShippedLanguageFile) {
    ASSERT_TRUE(kt::onDesktop());
    Viewer v;
    ASSERT_NO_FATAL_FAILURE(v.start(false));
    EXPECT_EQ(TLanguage::gettext(199), QStringLiteral("closed"));
    closeevent(v);
    typeddates();
    savedialog(v);
}

TEST(ViewerTyping, WithAnInstallationsFileWithoutTheOwnTexts) {
    ASSERT_TRUE(kt::onDesktop());
    Viewer v;
    ASSERT_NO_FATAL_FAILURE(v.start(true));
    closeevent(v);
    typeddates();
}

}  // namespace
