// The programmer terminal's form on a demo installation: the display mirror from QZ20Prog.qzw, the
// keys into a real send-queue file, the activation key after zone changes, the keypad picture, the
// inactive look and the close when the launcher bar goes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30QZFE.h"
#include "tools/Prog30Main.h"
#include "tools/tests/ShapeCheck.h"
#include "tools/tests/ToolRig.h"

using namespace kavlo;
using namespace kavlo::programmer;
using kavlo::testing::ToolRig;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

const QColor kGrey(128, 128, 128);

struct Terminal {
    ToolRig rig;
    TQZFE fe;
    TSettings settings;
    std::unique_ptr<TMain> form;
    QString queue;

    explicit Terminal(int zone = 3, bool transparent = true) : rig(transparent) {
        if (!rig.ok()) return;
        IniFile ini;
        ini.setPath(rig.inst.iniFolder + QStringLiteral("QZ3xProgrammer.ini"));
        ini.writeInteger(QStringLiteral("zone"), QStringLiteral("zone"), zone);
        ini.save();
        queue = rig.inst.canFolder + QStringLiteral("QZ20SendCAN%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))) +
                QStringLiteral("0000.CAN");
        QFile f(queue);
        f.open(QIODevice::WriteOnly);
        QZFE = &fe;
    }
    ~Terminal() {
        form.reset();
        QZFE = nullptr;
    }
    // Builds, shows and activates the form; its first activation has run.
    void open() {
        form = std::make_unique<TMain>(settings);
        form->show();
        form->activateWindow();
        waitUntil([this] { return form->isActiveWindow() && !form->Edit1->text().isEmpty(); }, 5s);
    }
    std::vector<canmsg20> records() const {
        const QByteArray b = kavlo::testing::readFile(queue);
        std::vector<canmsg20> out(static_cast<std::size_t>(b.size() / 32));
        if (!out.empty()) std::memcpy(out.data(), b.constData(), out.size() * 32);
        return out;
    }
};

void writeprog(const QString& path, const std::vector<progdata>& recs, qsizetype cut = -1) {
    QByteArray b;
    for (const progdata& r : recs) b += QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
    if (cut >= 0) b.truncate(cut);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

progdata zonerecord(std::uint8_t zone, char16_t base) {
    progdata r{};
    r.zone = zone;
    for (int k = 0; k < kCells; ++k) r.chars[k] = static_cast<char16_t>(base + k);
    return r;
}

std::vector<progdata> mirror(int upto, const progdata& last) {
    std::vector<progdata> v;
    for (int z = 0; z < upto; ++z) v.push_back(zonerecord(static_cast<std::uint8_t>(z), u'!'));
    v.push_back(last);
    return v;
}

// Runs one tick of the display timer by hand.
void tick(TMain& f) { f.Timer1Timer(); }

TEST(Terminal, MirrorCellsAndBlinking) {
    Terminal t;
    ASSERT_TRUE(t.rig.ok()) << t.rig.inst.error.toStdString();
    ASSERT_TRUE(t.rig.holdLauncher());
    // 64 printable characters from '0' on (a control character would be a blank cell).
    progdata rec = zonerecord(3, u'0');
    rec.blink[cellindex(2, 1)] = 1;
    const QString prog = t.rig.inst.dataFolder + QStringLiteral("QZ20Prog.qzw");
    writeprog(prog, mirror(3, rec));
    t.open();
    t.form->Timer1.stop();
    ASSERT_EQ(t.form->zone(), 3);

    std::vector<bool> greys;
    std::vector<bool> phase;
    for (int i = 0; i < 8; ++i) {
        tick(*t.form);
        for (int col = 0; col < kColumns; ++col)
            for (int row = 0; row < kRows; ++row)
                ASSERT_EQ(t.form->AdvStringGrid1->cell(col, row), QString(QChar(char16_t(u'0' + col * 4 + row))));
        greys.push_back(t.form->AdvStringGrid1->cellColor(2, 1) == kGrey);
        phase.push_back((t.form->tickcounter() & 2) != 0);
        EXPECT_EQ(t.form->AdvStringGrid1->cellColor(3, 1), QColor(Qt::white));
        EXPECT_EQ(t.form->AdvStringGrid1->cellFontColor(0, 0), QColor(Qt::black));
    }
    // Grey for two ticks, white for two.
    EXPECT_EQ(greys, phase);
    EXPECT_EQ(std::count(greys.begin(), greys.end(), true), 4);
    int runs = 0;
    for (std::size_t i = 1; i < greys.size(); ++i) runs += greys[i] != greys[i - 1];
    EXPECT_GE(runs, 3);

    // A record of another zone at zone 3's place, a short file and a missing one leave the display.
    const QString shown = t.form->AdvStringGrid1->cell(0, 0);
    writeprog(prog, mirror(3, zonerecord(9, u'a')));
    tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cell(0, 0), shown);
    writeprog(prog, mirror(3, zonerecord(3, u'a')), 3 * 194 + 100);
    tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cell(0, 0), shown);
    QFile::remove(prog);
    tick(*t.form);
    tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cell(0, 0), shown);
    // Written again: the next tick shows it.
    writeprog(prog, mirror(3, zonerecord(3, u'a')));
    EXPECT_TRUE(waitUntil([&] {
        tick(*t.form);
        return t.form->AdvStringGrid1->cell(0, 0) == QStringLiteral("a");
    }, 5s));
}

TEST(Terminal, KeysIntoTheSendQueue) {
    Terminal t(7);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    QElapsedTimer clock;
    clock.start();
    t.open();
    // The activation key, once, a second after the first activation.
    ASSERT_TRUE(waitUntil([&] { return !t.records().empty(); }, 30s));
    EXPECT_GE(clock.elapsed(), 800);
    std::this_thread::sleep_for(300ms);
    QApplication::processEvents();
    ASSERT_EQ(t.records().size(), 1u);
    EXPECT_EQ(t.records()[0].data[0], ':');

    struct Key {
        int qtkey;
        Qt::KeyboardModifiers mods;
        QString text;
        int byte;  // -1: nothing sent
    };
    const Key keys[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), 65},
        {Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"), 43},
        {Qt::Key_Shift, Qt::ShiftModifier, QString(), 15},
        {Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"), 8},
        {Qt::Key_Down, Qt::NoModifier, QString(), 50},
        {Qt::Key_Up, Qt::NoModifier, QString(), 56},
        {Qt::Key_Left, Qt::NoModifier, QString(), 52},
        {Qt::Key_Right, Qt::NoModifier, QString(), 54},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), 13},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), 27},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), 8},
        {Qt::Key_F5, Qt::NoModifier, QString(), -1},
        {Qt::Key_Adiaeresis, Qt::NoModifier, QStringLiteral("\u00e4"), 0xE4},
    };
    std::vector<int> want;
    for (const Key& k : keys) {
        QKeyEvent e(QEvent::KeyPress, k.qtkey, k.mods, k.text);
        QApplication::sendEvent(t.form->Dummy, &e);
        if (k.byte >= 0) want.push_back(k.byte);
    }
    const auto recs = t.records();
    ASSERT_EQ(recs.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const canmsg20& r = recs[i + 1];
        unsigned char got[32];
        std::memcpy(got, &r, 32);
        unsigned char expect[32] = {};
        const std::uint32_t own = static_cast<std::uint32_t>((i + 1) * 32);
        std::memcpy(expect, &own, 4);
        expect[4] = 7;  // the zone of Edit1
        expect[5] = 255;
        expect[7] = 61;
        expect[8] = 1;
        expect[9] = 5;
        expect[14] = static_cast<unsigned char>(want[i]);
        for (int b = 0; b < 32; ++b) EXPECT_EQ(got[b], expect[b]) << "key " << i << " byte " << b;
    }
}

// Keys typed while no engine runs (no queue file) are refused by the writer: they must not go out
// in a burst with the first key typed once the engine has made its queue file.
TEST(Terminal, KeysTypedWithoutAQueueFileAreNotSentLater) {
    Terminal t(7);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    ASSERT_TRUE(QFile::remove(t.queue));
    t.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t.form.get()));
    // The activation key goes first, refused as well.
    ASSERT_TRUE(waitUntil([&] { return !t.form->ProgAktivieren.isActive(); }, 10s));
    for (const char key : {'a', 'b', '8'}) QTest::keyClick(t.form->windowHandle(), key);
    QTest::keyClick(t.form->windowHandle(), Qt::Key_Down);
    EXPECT_FALSE(QFile::exists(t.queue));
    {
        QFile f(t.queue);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTest::keyClick(t.form->windowHandle(), 'c');
    const auto recs = t.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data[0], 'C');
    EXPECT_EQ(recs[0].filepos, 0u);
    EXPECT_EQ(recs[0].zone, 7);
}

TEST(Terminal, ActivationKeyFollowsTheLastZoneChange) {
    Terminal t(3);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    t.open();
    ASSERT_TRUE(waitUntil([&] { return t.records().size() == 1; }, 30s));
    EXPECT_EQ(t.form->TrackBar1->value(), 252);

    // Three steps within a second: one ':' a second after the last, to the last zone. No event
    // runs between them: a wait that ran them could last past the first step's second on a busy
    // machine, and its key would rightly go.
    QElapsedTimer since;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(150ms);
        t.form->FormMouseWheelUp();
        since.start();
    }
    EXPECT_EQ(t.form->Edit1->text(), QStringLiteral("6"));
    ASSERT_TRUE(waitUntil([&] { return t.records().size() == 2; }, 30s));
    EXPECT_GE(since.elapsed(), 800);
    waitUntil([] { return false; }, 1200ms);
    ASSERT_EQ(t.records().size(), 2u);
    EXPECT_EQ(t.records()[1].zone, 6);
    EXPECT_EQ(t.records()[1].data[0], ':');

    // A step arms it; the slider reporting the same zone again drops it.
    t.form->FormMouseWheelDown();
    EXPECT_EQ(t.form->zone(), 5);
    t.form->TrackBar1Change();
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(t.records().size(), 2u);

    // An arrow click of UpDown1 goes the same way through Edit1 and the slider.
    t.form->UpDown1->step(1);
    EXPECT_EQ(t.form->TrackBar1->value(), 255 - 6);
    ASSERT_TRUE(waitUntil([&] { return t.records().size() == 3; }, 30s));
    EXPECT_EQ(t.records()[2].zone, 6);

    // The wheel stops at 1 and 254, also as real wheel events over the display.
    const auto wheel = [&](int dy) {
        const QPointF at(10, 10);
        QWheelEvent e(at, t.form->AdvStringGrid1->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(t.form->AdvStringGrid1->viewport(), &e);
    };
    t.form->Edit1->setText(QStringLiteral("253"));
    wheel(120);
    wheel(120);
    EXPECT_EQ(t.form->zone(), 254);
    EXPECT_EQ(t.form->TrackBar1->value(), t.form->TrackBar1->minimum());
    t.form->Edit1->setText(QStringLiteral("2"));
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(t.form->zone(), 1);
    EXPECT_EQ(t.form->TrackBar1->value(), t.form->TrackBar1->maximum());
}

TEST(Terminal, KeypadPicture) {
    Terminal t(4);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    t.open();
    t.form->ProgAktivieren.stop();
    for (const QPixmap& p : t.form->ImageList1) ASSERT_FALSE(p.isNull());

    struct Point {
        int x, y, key, picture;
    };
    const Point points[] = {{80, 20, '8', 1}, {80, 150, '2', 2}, {20, 100, '4', 3}, {150, 80, '6', 4},
                            {80, 60, 13, 5},  {80, 100, 27, 6},  {45, 45, -1, 0},  {150, 150, -1, 0}};
    std::vector<int> want;
    for (const Point& p : points) {
        const QPointF at(p.x, p.y);
        QMouseEvent move(QEvent::MouseMove, at, t.form->Image2->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(t.form->Image2, &move);
        EXPECT_EQ(t.form->keypadpicture(), p.picture) << p.x << "," << p.y;
        EXPECT_EQ(t.form->Image2->pixmap().cacheKey(),
                  t.form->ImageList1[static_cast<std::size_t>(p.picture)].cacheKey());
        QMouseEvent down(QEvent::MouseButtonPress, at, t.form->Image2->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t.form->Image2, &down);
        if (p.key >= 0) want.push_back(p.key);
    }
    // Over the body the plain keypad comes back.
    t.form->Image1MouseMove(t.form->Image1, QPoint(5, 5), false);
    EXPECT_EQ(t.form->keypadpicture(), 0);

    const auto recs = t.records();
    ASSERT_EQ(recs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(recs[i].data[0], want[i]);
        EXPECT_EQ(recs[i].zone, 4);
    }

    // Dragging the body moves the window by the mouse's way.
    const QPoint before = t.form->pos();
    t.form->Image1MouseMove(t.form->Image1, QPoint(100, 100), false);
    t.form->Image1MouseMove(t.form->Image1, QPoint(130, 90), true);
    EXPECT_EQ(t.form->pos(), before + QPoint(30, -10));
}

void checkinactive(bool transparent) {
    Terminal t(3, transparent);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    writeprog(t.rig.inst.dataFolder + QStringLiteral("QZ20Prog.qzw"), mirror(3, zonerecord(3, u'A')));
    t.open();
    t.form->Timer1.stop();
    for (int i = 0; i < 4; ++i) tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cellFontColor(0, 0), QColor(Qt::black));
    EXPECT_TRUE(t.form->Edit1->isEnabled());
    EXPECT_DOUBLE_EQ(t.form->windowOpacity(), 1.0);

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !t.form->isActiveWindow(); }, 30s));
    for (int i = 0; i < 4; ++i) tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cellFontColor(0, 0), kGrey);
    EXPECT_FALSE(t.form->Edit1->isEnabled());
    EXPECT_FALSE(t.form->TrackBar1->isEnabled());
    EXPECT_FALSE(t.form->Label1->isEnabled());
    EXPECT_NEAR(t.form->windowOpacity(), transparent ? 200.0 / 255.0 : 1.0, 0.01);

    t.form->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return t.form->isActiveWindow(); }, 30s));
    for (int i = 0; i < 4; ++i) tick(*t.form);
    EXPECT_EQ(t.form->AdvStringGrid1->cellFontColor(0, 0), QColor(Qt::black));
    EXPECT_TRUE(t.form->TrackBar1->isEnabled());
    EXPECT_DOUBLE_EQ(t.form->windowOpacity(), 1.0);
    // Active at two checks in a row: the focus goes to Dummy.
    EXPECT_TRUE(t.form->Dummy->hasFocus());
}

TEST(Terminal, InactiveLookTranslucentWithTransparent) { checkinactive(true); }
TEST(Terminal, InactiveLookOpaqueWithoutTransparent) { checkinactive(false); }

TEST(Terminal, TextsAndShape) {
    Terminal t(3);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    writeprog(t.rig.inst.dataFolder + QStringLiteral("QZ20Prog.qzw"), mirror(3, zonerecord(3, u'A')));
    t.open();
    t.form->Timer1Timer();
    // KAVLO_SCREENSHOT_DIR: the window as a person sees it, for a look.
    if (const QByteArray shots = qgetenv("KAVLO_SCREENSHOT_DIR"); !shots.isEmpty())
        t.form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/terminal.png"));
    EXPECT_TRUE(t.form->Label1->text().startsWith(QStringLiteral("Programmer V ")));
    EXPECT_EQ(t.form->Label4->text(), t.form->Label1->text());
    EXPECT_EQ(t.form->windowTitle(), t.form->Label1->text());
    EXPECT_EQ(t.form->Label2->text(), QStringLiteral("Zone"));
    EXPECT_EQ(t.form->TrackBar1->toolTip(), QStringLiteral("Zone"));
    EXPECT_EQ(t.form->size(), QSize(378, 495));
    // The window is the body's shape: the corners are cut off, the middle is in.
    const QRegion mask = t.form->mask();
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(377, 494)));
    EXPECT_TRUE(mask.contains(QPoint(189, 247)));
    EXPECT_TRUE(mask.contains(QPoint(2, 247)));
    // Whole: the window is its picture's shape, no column left out (no background shows through).
    EXPECT_EQ(kavlo::testing::shapePixelsLeftOut(mask, t.form->Image1->pixmap().toImage().scaled(t.form->Image1->size())), 0);
}

TEST(Terminal, ZoneOutsideTheRangeReadsAsOne) {
    for (const int zone : {999, 0, -5, 255}) {
        Terminal t(zone);
        ASSERT_TRUE(t.rig.ok());
        ASSERT_TRUE(t.rig.holdLauncher());
        t.open();
        EXPECT_EQ(t.form->Edit1->text(), QStringLiteral("1")) << zone;
        EXPECT_EQ(t.form->TrackBar1->value(), 254) << zone;
    }
}

// The launcher bar gone before the terminal was ever activated: it closes, and the zone it never
// showed does not replace the saved one.
TEST(Terminal, ClosingBeforeTheFirstActivationKeepsTheSavedZone) {
    Terminal t(42);
    ASSERT_TRUE(t.rig.ok());
    t.form = std::make_unique<TMain>(t.settings);
    ASSERT_TRUE(waitUntil([&] { return !t.form->Timer1.isActive(); }, 30s));
    const IniFile zone(t.rig.inst.iniFolder + QStringLiteral("QZ3xProgrammer.ini"));
    EXPECT_EQ(zone.readInteger(QStringLiteral("zone"), QStringLiteral("zone"), 0), 42);
}

TEST(Terminal, ClosesWhenTheLauncherBarGoesSavingZoneAndPosition) {
    Terminal t(3);
    ASSERT_TRUE(t.rig.ok());
    ASSERT_TRUE(t.rig.holdLauncher());
    t.open();
    t.form->Edit1->setText(QStringLiteral("42"));
    t.form->move(120, 80);
    waitUntil([] { return false; }, 600ms);
    ASSERT_TRUE(t.form->isVisible());

    t.rig.dropLauncher();
    int ticks = 0;  // from the first after the bar went
    QObject::connect(&t.form->Timer1, &QTimer::timeout, t.form.get(), [&] { ++ticks; });
    ASSERT_TRUE(waitUntil([&] { return !t.form->isVisible(); }, 30s));
    // Two of every four ticks look: within three of its ticks, 750 ms.
    EXPECT_EQ(t.form->Timer1.interval(), 250);
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 3);

    const IniFile zone(t.rig.inst.iniFolder + QStringLiteral("QZ3xProgrammer.ini"));
    EXPECT_EQ(zone.readInteger(QStringLiteral("zone"), QStringLiteral("zone"), 0), 42);
    const IniFile pos(t.form->QZ3xBasic1.inifilename());
    EXPECT_EQ(pos.readInteger(QStringLiteral("Main"), QStringLiteral("Left"), -1), t.form->frameGeometry().left());
    EXPECT_EQ(pos.readInteger(QStringLiteral("Main"), QStringLiteral("Top"), -1), t.form->frameGeometry().top());
}

}  // namespace
