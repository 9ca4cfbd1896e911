// The CC screen viewer's form on a demo installation: the controller list, the screens drawn from
// real screen files in colour, redrawn only when a file changes, the view kept or following the
// end, the layout keys, and the close once no Kavlo3x process runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <memory>
#include <vector>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTest>
#include <chrono>

#include "platform/IniFile.h"
#include "tools/FCCDisp30Main.h"
#include "tools/tests/ToolRig.h"

using namespace kavlo;
using namespace kavlo::fccdisplay;
using kavlo::testing::ToolRig;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGreen(0, 176, 0);
const QColor kRed(219, 33, 76);
const QColor kOrange(255, 144, 0);

struct Viewer {
    ToolRig rig;
    TSettings settings;
    std::unique_ptr<TMain> form;

    explicit Viewer(std::initializer_list<int> ccs = {1}) {
        if (!rig.ok()) return;
        rig.setControllers(ccs);
    }
    // Shown and activated once; the refresh runs by hand and the watch is off (no Kavlo3x here).
    void open(bool watch = false) {
        form = std::make_unique<TMain>(settings);
        form->Timer1.stop();
        if (!watch) form->Timer2.stop();
        form->show();
        form->FormActivate();
    }
    void write(int screen, const QByteArray& bytes, int cc = 1) {
        QFile f(screenfile(rig.inst.dataFolder, cc, screen));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void remove(int screen, int cc = 1) { QFile::remove(screenfile(rig.inst.dataFolder, cc, screen)); }
    QString text(int screen) const { return form->screen(screen)->toPlainText(); }
    // Colour of the character at `pos` of the screen.
    QColor colourAt(int screen, int pos) const {
        QTextCursor c(form->screen(screen)->document());
        c.setPosition(pos + 1);
        return c.charFormat().foreground().color();
    }
};

TEST(ScreenViewer, ControllerList) {
    Viewer v({1, 12});
    ASSERT_TRUE(v.rig.ok()) << v.rig.inst.error.toStdString();
    v.open();
    ASSERT_EQ(v.form->ComboBox1->count(), 2);
    EXPECT_EQ(v.form->ComboBox1->itemText(0), QStringLiteral("CC-001"));
    EXPECT_EQ(v.form->ComboBox1->itemText(1), QStringLiteral("CC-012"));
    EXPECT_EQ(v.form->ccnumber(), 1);
    EXPECT_TRUE(v.form->windowTitle().startsWith(QStringLiteral("CC screen viewer    V ")));
    EXPECT_EQ(v.form->Button1->text(), QStringLiteral("Close"));

    v.write(2, QByteArray("t - \x12twelve\r\n\r\n"), 12);
    v.form->ComboBox1->setCurrentIndex(1);
    v.form->ComboBox1Change();
    EXPECT_EQ(v.form->ccnumber(), 12);
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(2), QStringLiteral("t - twelve\n"));
    EXPECT_EQ(v.text(0), QString());
}

// The text is the viewer's own, the same in every language, while the captions follow the language.
TEST(ScreenViewer, WithoutControllerInvalidNumberInRed) {
    const struct {
        std::uint8_t language;
        const char* close;
    } cases[] = {{0, "Close"}, {1, "Schließen"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Viewer v({});
        ASSERT_TRUE(v.rig.ok());
        {
            TSettings s;
            properties p;
            s.initdirs();
            s.getproperties(p);
            s.current().language = c.language;
            s.writesettings();
        }
        v.open();
        EXPECT_EQ(v.form->ComboBox1->count(), 0);
        EXPECT_EQ(v.form->Button1->text(), QString::fromUtf8(c.close));
        for (int i = 0; i < 2; ++i) {
            v.form->Timer1Timer();
            EXPECT_EQ(v.text(0), QStringLiteral("Invalid CC-Number!"));
            EXPECT_EQ(v.colourAt(0, 0), kRed);
            for (int s = 1; s < 4; ++s) EXPECT_EQ(v.text(s), QString());
        }
    }
}

// Ticks that have nothing new to show leave the four screens alone: no clear, no redraw.
TEST(ScreenViewer, NothingNewIsNotDrawnAgain) {
    struct Case {
        const char* name;
        std::initializer_list<int> ccs;
        QString screen0;
    };
    const Case cases[] = {
        {"no controller", {}, QStringLiteral("Invalid CC-Number!")},
        {"no screen files yet", {1}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer v(c.ccs);
        ASSERT_TRUE(v.rig.ok());
        v.open();
        v.form->Timer1Timer();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (int s = 0; s < 4; ++s)
            spies.push_back(std::make_unique<QSignalSpy>(v.form->screen(s)->document(), &QTextDocument::contentsChanged));
        for (int i = 0; i < 3; ++i) v.form->Timer1Timer();
        for (int s = 0; s < 4; ++s) EXPECT_EQ(spies[std::size_t(s)]->count(), 0) << s;
        EXPECT_EQ(v.text(0), c.screen0);
    }
}

TEST(ScreenViewer, ColoursAndRedraws) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    v.write(0, QByteArray("t1 - \x12green\r\nt2 - \x13red\r\n\r\n"));
    // A colour change in the middle; a line without colour character is black; the last line is
    // still being written and not shown.
    v.write(3, QByteArray("a - \x12one\x14two\r\nplain\r\nhalf \x13way"));
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QStringLiteral("t1 - green\nt2 - red\n"));
    for (int p = 0; p < 10; ++p) EXPECT_EQ(v.colourAt(0, p), kGreen) << p;
    for (int p = 11; p < 19; ++p) EXPECT_EQ(v.colourAt(0, p), kRed) << p;
    EXPECT_EQ(v.text(3), QStringLiteral("a - onetwo\nplain\n"));
    for (int p = 0; p < 7; ++p) EXPECT_EQ(v.colourAt(3, p), kGreen) << p;
    for (int p = 7; p < 10; ++p) EXPECT_EQ(v.colourAt(3, p), kOrange) << p;
    for (int p = 11; p < 16; ++p) EXPECT_EQ(v.colourAt(3, p), kBlack) << p;

    // Unchanged files: no redraw; a third line: one.
    QSignalSpy changes(v.form->RichEdit1->document(), &QTextDocument::contentsChanged);
    v.form->Timer1Timer();
    v.form->Timer1Timer();
    EXPECT_EQ(changes.count(), 0);
    v.write(0, QByteArray("t1 - \x12green\r\nt2 - \x13red\r\nt3 - \x11three\r\n\r\n"));
    v.form->Timer1Timer();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(v.text(0), QStringLiteral("t1 - green\nt2 - red\nt3 - three\n"));
    v.form->Timer1Timer();
    EXPECT_EQ(changes.count(), 1);
}

TEST(ScreenViewer, WindowsCodePageAsTheWriterLeavesIt) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    v.write(1, QByteArray("t - \x12\xe4 \x80\r\n\r\n"));
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(1), QStringLiteral("t - \u00e4 \u20ac\n"));
}

TEST(ScreenViewer, FileThatFailsToReadIsDrawnAgainOnceItReads) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    const QByteArray bytes("t - \x12same\r\n\r\n");
    v.write(0, bytes);
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QStringLiteral("t - same\n"));
    v.remove(0);
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QString());
    // The same content again: drawn at the next tick, not left blank.
    v.write(0, bytes);
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QStringLiteral("t - same\n"));
}

TEST(ScreenViewer, EmptyFileGivesAnEmptyScreen) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    v.write(0, QByteArray("t - \x12x\r\n\r\n"));
    v.form->Timer1Timer();
    v.write(0, QByteArray());
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QString());
    EXPECT_EQ(v.form->changekeyof(0), QString());
    QSignalSpy changes(v.form->RichEdit1->document(), &QTextDocument::contentsChanged);
    v.form->Timer1Timer();
    EXPECT_EQ(changes.count(), 0);
    v.write(0, QByteArray("t - \x12" "back\r\n\r\n"));
    v.form->Timer1Timer();
    EXPECT_EQ(v.text(0), QStringLiteral("t - back\n"));
}

QByteArray lines(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b += "line " + QByteArray::number(i) + " - \x12text\r\n";
    return b + "\r\n";
}

TEST(ScreenViewer, ClickKeepsTheViewOrFollowsTheEnd) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    QTextEdit* e = v.form->RichEdit1;
    QScrollBar* bar = e->verticalScrollBar();
    v.write(0, lines(200));
    v.form->Timer1Timer();
    ASSERT_EQ(v.form->shownlines(0), 200);
    ASSERT_GT(bar->maximum(), 0);
    // Following the end: the last lines are in view.
    const auto atend = [&] { return bar->maximum() - bar->value() <= 2 * e->fontMetrics().lineSpacing(); };
    EXPECT_TRUE(atend());

    const auto clickline = [&](int line) {
        QTextCursor c(e->document()->findBlockByNumber(line));
        e->setTextCursor(c);
        v.form->RichEdit1Click(0);
    };
    clickline(10);
    EXPECT_EQ(v.form->caretlineof(0), 10);
    v.write(0, lines(201));
    v.form->Timer1Timer();
    EXPECT_EQ(e->textCursor().blockNumber(), 10);
    EXPECT_LT(bar->value(), bar->maximum() / 2);
    v.write(0, lines(200));
    v.form->Timer1Timer();
    EXPECT_EQ(e->textCursor().blockNumber(), 10);
    ASSERT_EQ(v.form->shownlines(0), 200);

    // A real click on a line in view.
    const QRect line12 = e->cursorRect(QTextCursor(e->document()->findBlockByNumber(12)));
    QTest::mouseClick(e->viewport(), Qt::LeftButton, Qt::NoModifier, line12.center() + QPoint(4, 0));
    EXPECT_EQ(v.form->caretlineof(0), 12);

    // Line 195 of 200 is not within the last five lines; 197 is.
    clickline(195);
    EXPECT_EQ(v.form->caretlineof(0), 195);
    clickline(197);
    EXPECT_EQ(v.form->caretlineof(0), kFollowEnd);
    v.write(0, lines(203));
    v.form->Timer1Timer();
    EXPECT_TRUE(atend());
    EXPECT_EQ(e->textCursor().blockNumber(), e->document()->blockCount() - 1);
}

TEST(ScreenViewer, LayoutMinimumAndIniKeys) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    {
        TQZ3xBasic basic;
        IniFile ini;
        ini.setPath(basic.inifilename());
        ini.writeInteger(QStringLiteral("screen1"), QStringLiteral("Width"), 300);
        ini.writeInteger(QStringLiteral("screen1"), QStringLiteral("Height"), 200);
        ini.writeInteger(QStringLiteral("screen3"), QStringLiteral("Width"), 350);
        ini.save();
    }
    v.open();
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(v.form->screen0width(), 300);
    EXPECT_EQ(v.form->upperheight(), 200);
    EXPECT_EQ(v.form->screen1width(), 350);

    v.form->resize(300, 200);
    v.form->FormResize();
    EXPECT_GE(v.form->width(), 450);
    EXPECT_GE(v.form->height(), 250);
    waitUntil([] { return false; }, 100ms);
    // The left screens and the upper panel leave room beside and below them.
    EXPECT_LE(v.form->screen0width(), v.form->Panel2->width() - 20);
    EXPECT_LE(v.form->upperheight(), v.form->Panel2->height() - 20);

    v.form->resize(1008, 729);
    waitUntil([] { return false; }, 100ms);
    v.form->Splitter2->setSizes({410, 500});
    v.form->Splitter3->setSizes({420, 500});
    v.form->Splitter1->setSizes({250, 300});
    const int w0 = v.form->screen0width(), h = v.form->upperheight(), w1 = v.form->screen1width();
    v.form->close();
    const IniFile ini(v.form->QZ3xBasic1.inifilename());
    EXPECT_EQ(ini.readInteger(QStringLiteral("screen1"), QStringLiteral("Width"), 0), w0);
    EXPECT_EQ(ini.readInteger(QStringLiteral("screen1"), QStringLiteral("Height"), 0), h);
    EXPECT_EQ(ini.readInteger(QStringLiteral("screen3"), QStringLiteral("Width"), 0), w1);
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("Main")));
    if (const QByteArray shots = qgetenv("KAVLO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        Viewer shown;
        shown.open();
        shown.write(0, QByteArray("16.12.2026 08:00:01 - \x12Zone 3 ready\r\n16.12.2026 08:00:02 - \x13"
                                  "Blower 2 fault \x14(retry)\r\n\r\n"));
        shown.write(2, QByteArray("16.12.2026 08:00:03 - \x11Station 12 \x12sent\r\n\r\n"));
        shown.form->Timer1Timer();
        shown.form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/viewer.png"));
    }
}

TEST(ScreenViewer, EscAndButtonClose) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    v.open();
    char16_t other = u'a';
    v.form->FormKeyPress(other);
    EXPECT_TRUE(v.form->isVisible());
    char16_t esc = 27;
    v.form->FormKeyPress(esc);
    EXPECT_FALSE(v.form->isVisible());
    v.form->show();
    v.form->Button1->click();
    EXPECT_FALSE(v.form->isVisible());
}

// A process named Kavlo3x: a copy of the helper (counts go by the executable's name, a link
// would count as the helper).
TEST(ScreenViewer, ClosesOnceNoKavlo3xRuns) {
    Viewer v;
    ASSERT_TRUE(v.rig.ok());
    const QString fake = v.rig.dir.file(QStringLiteral("Kavlo3x"));
    ASSERT_TRUE(QFile::copy(kavlo::testing::testHelperPath(), fake));
    QFile::setPermissions(fake, QFile::permissions(fake) | QFile::ExeOwner);
    QProcess kavlo;
    kavlo.start(fake, {QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(kavlo.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return v.form || TQZ3xBasic().CheckApplicationRun(QStringLiteral("Kavlo3x.exe")) > 0; }, 30s));

    v.open(true);
    waitUntil([] { return false; }, 2500ms);
    EXPECT_TRUE(v.form->isVisible());
    kavlo.kill();
    kavlo.waitForFinished(10000);
    // Its once-a-second count closes it at the first tick that finds no Kavlo3x.
    EXPECT_EQ(v.form->Timer2.interval(), 1000);
    int ticks = 0;
    QObject::connect(&v.form->Timer2, &QTimer::timeout, v.form.get(), [&] { ++ticks; });
    // Counts are machine-wide: a Kavlo3x of some other run keeps the viewer open, rightly.
    TQZ3xBasic counter;
    if (!waitUntil([&] { return counter.CheckApplicationRun(QStringLiteral("Kavlo3x.exe")) == 0; }, 60s))
        GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ticks = 0;  // from here every tick finds none: the first closes it, if it has not yet
    ASSERT_TRUE(waitUntil([&] { return !v.form->isVisible(); }, 30s));
    EXPECT_LE(ticks, 1);
}

}  // namespace
