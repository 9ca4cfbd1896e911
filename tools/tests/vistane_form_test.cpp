// The 3D view's forms under Xvfb on the sample installation: the frame at preset 1 (kept as a PNG to
// look at), the background, axis and grid colours, the parallel scale at two window sizes, a front
// plate that turns red one poll after its alarm bit, the close sequence, the edit mode that follows
// the editor's window, and the options dialog's live apply and cancel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QSlider>
#include <QSpinBox>
#include <chrono>
#include <map>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "platform/IniFile.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/GlTestContext.h"
#include "tools/Gfx30Frontend.h"
#include "tools/Gfx30Main.h"
#include "tools/Gfx30Options.h"
#include "tools/tests/ShapeCheck.h"
#include "tools/tests/ToolRig.h"

using namespace kavlo;
using namespace kavlo::vistane;
using kavlo::testing::ToolRig;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// qRgb() sets alpha to 255, so these values equal a pixel whose alpha was forced to 0xFF. The
// tests compare them exactly: a pixel blended with its neighbour counts as neither grid nor axis.
const QRgb kBackground = qRgb(204, 204, 255);
const QRgb kGridColour = qRgb(51, 51, 128);
const QRgb kRedAxis = qRgb(255, 0, 0);

// Holds one running view per test. The constructor prepares the data, open() builds and shows the
// forms, the destructor takes them down. A test has to assert rig.ok() and take the launcher
// before open(), since the view closes itself once the launcher is gone. rig is declared first, so
// it is destroyed last and the installation outlives all that reads from it.
struct View {
    ToolRig rig;
    TQZFE fe;
    TSettings settings;
    std::unique_ptr<TMain> main;
    std::unique_ptr<TGfxFront> front;
    std::unique_ptr<TGfxOptions> options;
    std::unique_ptr<history::TGfxPurge> purge;
    std::unique_ptr<history::TGfxStatus> status;
    QString queue;

    // A gtest ASSERT cannot be used in a constructor, so a failed rig only returns early here and
    // leaves the front end without init(). The test's own check of rig.ok() has to stop it before
    // open().
    View() {
        if (!rig.ok()) return;
        QZFE = &fe;
        fe.init(rig.inst.dataFolder, 1);
        fe.createstatusfiles();
        queue = rig.inst.canFolder + QStringLiteral("QZ20SendCAN") +
                QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0000.CAN");
        // WriteOnly truncates, so what a test later finds in the queue was written after this
        // point. The handle closes at the end of the constructor, before any form exists.
        QFile f(queue);
        f.open(QIODevice::WriteOnly);
    }
    // Takes down in the reverse order of open(): front and options were given a pointer to main
    // and go before it, and the forms go before the front end they work with is shut down. reset()
    // on an empty pointer does nothing, so this also holds where open() never ran.
    ~View() {
        status.reset();
        purge.reset();
        options.reset();
        front.reset();
        main.reset();
        fe.shutdown();
        QZFE = nullptr;
    }
    void setoption(const QString& key, const QString& value) {
        IniFile ini;
        ini.load(rig.inst.iniFolder + QStringLiteral("QZ3xVistane.ini"));
        ini.writeString(QStringLiteral("Options"), key, value);
        ini.save();
    }
    // Each global pointer is set as soon as its object exists, and main->show() comes last, so all
    // the forms can be reached before the first events are handled. Returns false if the view has
    // no GL or its poller is not running within 10 seconds.
    bool open() {
        main = std::make_unique<TMain>(settings);
        Main = main.get();
        front = std::make_unique<TGfxFront>(main.get());
        GfxFront = front.get();
        options = std::make_unique<TGfxOptions>(main.get());
        GfxOptions = options.get();
        purge = std::make_unique<history::TGfxPurge>();
        history::GfxPurge = purge.get();
        status = std::make_unique<history::TGfxStatus>();
        history::GfxStatus = status.get();
        main->show();
        return waitUntil([this] { return main->glready() && main->Poller.isActive(); }, 10s);
    }
    // Pending events go first, so that a resize or a repaint still in the queue is handled before
    // the picture is taken.
    QImage frame() {
        QApplication::processEvents();
        return main->grab();
    }
};

// Alpha is forced to 0xFF in the key, so pixels that differ only in alpha fall into one count and
// the colour constants can be looked up directly.
std::map<QRgb, int> histogram(const QImage& img) {
    std::map<QRgb, int> h;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ++h[img.pixel(x, y) | 0xFF000000u];
    return h;
}

// Counts by range rather than by one exact colour, so darker reds count too: (141, 59, 59) does,
// (140, 0, 0) does not. The red axis counts as well, so a result means something only against
// another frame from the same camera.
int reds(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 140 && c.green() < 60 && c.blue() < 60) ++n;
        }
    return n;
}

// The pad's window is the outline of every picture it shows, lit zones included: no column of the
// pad left out of the window.
TEST(VistaneForm, PadWindowIsWhole) {
    // The pad needs a target to report to; this one ignores every call and answers no to
    // overwriting. It is declared before the pad and so outlives it.
    struct NoTarget : PadTarget {
        void movecamera(float, float, float) override {}
        void zoomcamera(float) override {}
        void loadview(int) override {}
        void saveview(int) override {}
        bool askoverwrite() override { return false; }
        void showoptions() override {}
        void closeview() override {}
    } target;
    TGfxFront pad(&target);
    ASSERT_EQ(pad.size(), QSize(TGfxPad::PictureWidth, TGfxPad::PictureHeight));
    // In Qt an empty mask means the window has no shape at all, so the outline check below would
    // have nothing to compare with.
    ASSERT_FALSE(pad.mask().isEmpty());
    for (std::size_t zone = 0; zone < pad.ImageList1.size(); ++zone) {
        SCOPED_TRACE(zone);
        // The picture is brought to the size at which Image1 shows it, so its pixels and those of
        // the mask share the same coordinates.
        const QImage shown = pad.ImageList1[zone].toImage().scaled(pad.Image1->size());
        EXPECT_EQ(kavlo::testing::shapePixelsLeftOut(pad.mask(), shown), 0);
    }
}

TEST(VistaneForm, SampleInstallationAtPreset1) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    EXPECT_GT(v.main->scene().devicecount(), 10u);
    EXPECT_TRUE(v.front->present());
    EXPECT_TRUE(TSettings::windowexists(QStringLiteral("QZ-Gfx-RC")));
    const QImage img = v.frame();
    ASSERT_EQ(img.size(), QSize(TMain::ClientWidth, TMain::ClientHeight));
    kavlo::testing::GlTestContext::save(img, QStringLiteral("vistane-preset1"));
    kavlo::testing::GlTestContext::save(v.front->grab().toImage(), QStringLiteral("vistane-pad"));
    const auto h = histogram(img);
    const auto most = std::max_element(h.begin(), h.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(most->first, kBackground | 0xFF000000u);
    // at() throws for a colour that is not in the map; asking count() first turns a missing colour
    // into 0 and a plain failed expectation.
    EXPECT_GT(h.count(kGridColour | 0xFF000000u) ? h.at(kGridColour | 0xFF000000u) : 0, 500);
    EXPECT_GT(h.count(kRedAxis | 0xFF000000u) ? h.at(kRedAxis | 0xFF000000u) : 0, 100);

    // One status request per device, flushed as loaded.
    const QByteArray q = kavlo::testing::readFile(v.queue);
    // Checked apart from the remainder, as an empty file would pass that: 0 % 32 is 0. A length of
    // 40 bytes would fail it, leaving 8.
    EXPECT_GT(q.size(), 0);
    EXPECT_EQ(q.size() % 32, 0);
}

// Looking almost straight down, the horizontal grid lines lie 1 unit apart: 10 / zoom units fill
// the height whatever the window's size.
TEST(VistaneForm, ParallelViewShowsTenUnitsOverZoomVertically) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    struct Case {
        int w, h;
        double zoom;
    } cases[] = {{1008, 729, 1.0}, {600, 400, 1.0}, {600, 400, 2.0}};
    for (const Case& c : cases) {
        v.main->resize(c.w, c.h);
        QApplication::processEvents();
        viewoptions o = v.main->getoptions();
        o.centre = {0.5, 0.5, 0};
        // The eye stands 0.001 aside at a height of 10, a tilt of about 0.006 degrees, far too
        // little to change the measured spacing.
        o.eye = {0.5, 0.499, 10};
        o.zoom = c.zoom;
        o.parallel = 1;
        v.main->applyoptions(o);
        const QImage img = v.frame();
        ASSERT_EQ(img.height(), c.h);
        std::vector<int> rows;
        // A little beside the middle. A column that ran along a vertical grid line would match on
        // every row, and the filter below would then report a spacing of 3 whatever the scale.
        const int x = img.width() / 2 + 5;
        for (int y = 0; y < img.height(); ++y) {
            const QRgb p = img.pixel(x, y) | 0xFF000000u;
            // Rows within 2 of the last one kept belong to the same line: matches at 100, 101 and
            // 102 give only 100. The axis colour counts too, because an axis drawn over a grid
            // line would otherwise leave a double gap.
            if ((p == (kGridColour | 0xFF000000u) || p == (kRedAxis | 0xFF000000u)) && (rows.empty() || y - rows.back() > 2))
                rows.push_back(y);
        }
        ASSERT_GE(rows.size(), 3u) << c.w << "x" << c.h;
        // The mean over all gaps evens out the rounding to whole pixels. Rows 20, 60 and so on to
        // 380 are ten lines with nine gaps: 360 / 9 = 40. The assertion above keeps the divisor at
        // 2 or more.
        const double spacing = double(rows.back() - rows.front()) / double(rows.size() - 1);
        // The three cases expect 72.9, 40 and 80 pixels: the spacing follows the height of the
        // window, not its width, and doubles with the zoom.
        EXPECT_NEAR(spacing, c.h * c.zoom / 10.0, 1.5) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
}

TEST(VistaneForm, FrontPlateTurnsRedOnePollAfterItsAlarm) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    // A device with a front plate of the sample installation.
    std::uint16_t a = 0;
    // The counter is an int because a 16-bit one would wrap before 65536 and never end the loop.
    // The first match stops the search, and 0 stands for none found.
    for (int i = 256; i < 65536 && !a; ++i)
        if (TQZ3xGfxDev* d = v.main->scene().device(std::uint16_t(i)); d && d->gettyp() == 20) a = std::uint16_t(i);
    ASSERT_NE(a, 0);
    v.main->flyto(3.0f, v.main->scene().device(a)->getpos());
    // Taken after the flight and with the same camera as the later frame, so red that is there
    // anyway, such as the axis, is in both counts.
    const int before = reds(v.frame());
    kavlo::testing::GlTestContext::save(v.frame(), QStringLiteral("vistane-before-alarm"));
    // Zeroed first, so the alarm bit is the only status bit set and nothing else can explain a
    // change of colour.
    qzstatus s{};
    s.index = a;
    s.written = 1;
    s.status = 0x80;
    ASSERT_EQ(v.fe.writestatus(s), 0);
    // The poll is called directly, so the test need not wait for the timer.
    v.main->PollerTimer();
    const QImage after = v.frame();
    kavlo::testing::GlTestContext::save(after, QStringLiteral("vistane-alarm"));
    EXPECT_GT(reds(after), before + 20);
}

TEST(VistaneForm, ClickOnADeviceSelectsItAndOpensItsState) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    // The centre of the view on a device away from the floors: its pick box holds what is drawn there.
    auto middle = [](const TQZ3xGfxDev* d) {
        // The midpoint of the pick box on each axis: from 2 to 4 gives 3.
        return dVektorTAG{(d->pickmin().x + d->pickmax().x) / 2, (d->pickmin().y + d->pickmax().y) / 2,
                          (d->pickmin().z + d->pickmax().z) / 2};
    };
    std::uint16_t a = 0;
    for (int i = 256; i < 65536 && !a; ++i) {
        TQZ3xGfxDev* d = v.main->scene().device(std::uint16_t(i));
        if (!d || d->gettyp() != 20) continue;
        // Addresses 1 to 255 are tried as floors. A device whose centre also lies within a floor's
        // pick box is passed over, since a click there could mean either of the two.
        bool onfloor = false;
        for (int f = 1; f < 256; ++f)
            if (TQZ3xGfxDev* floor = v.main->scene().device(std::uint16_t(f)); floor && floor->click(middle(d))) onfloor = true;
        if (!onfloor) a = std::uint16_t(i);
    }
    ASSERT_NE(a, 0);
    TQZ3xGfxDev* d = v.main->scene().device(a);
    const dVektorTAG mid = middle(d);
    v.main->flyto(3.0f, mid);
    // The demo's floor picture lies above the devices: off, so the device is what is drawn there.
    viewoptions nofloor = v.main->getoptions();
    nofloor.floorBMP = 0;
    v.main->applyoptions(nofloor);
    // The image is not used; the call has the view drawn with the new camera and options before
    // the click.
    v.frame();
    const QPoint c(v.main->View->width() / 2, v.main->View->height() / 2);
    v.main->FormMouseDown(c.x(), c.y(), false, false);
    EXPECT_TRUE(d->getselected());
    EXPECT_TRUE(v.status->isVisible());
    EXPECT_EQ(v.status->currentaddress(), v.main->scene().selected());
    // The background far above: nothing drawn, nothing changes.
    viewoptions o = v.main->getoptions();
    // Eye and centre share the height of 1000, so the view looks level, far above the devices.
    o.eye = {0, -10, 1000};
    o.centre = {0, 0, 1000};
    v.main->applyoptions(o);
    const std::uint16_t sel = v.main->scene().selected();
    v.main->FormMouseDown(10, 10, false, true);
    EXPECT_EQ(v.main->scene().selected(), sel);
    EXPECT_EQ(v.main->getoptions().centre.z, 1000);
}

// The ticks are called by hand and no events run after open(), so the timer itself cannot add one
// and the count stays exact.
TEST(VistaneForm, CloseSequenceEndsOnTheThirdTickAndIgnoresASecondRequest) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    v.main->close();
    EXPECT_TRUE(v.main->isVisible());
    EXPECT_TRUE(v.main->CloseTimer.isActive());
    v.main->CloseTimerTimer();
    EXPECT_TRUE(v.main->released());
    EXPECT_FALSE(v.main->Poller.isActive());
    // Taken after the first tick has released the view; the equal count at the end shows that
    // nothing was drawn from then on.
    const long frames = v.main->frames();
    v.main->close();  // changes nothing
    EXPECT_EQ(v.main->closeticks(), 1);
    v.main->CloseTimerTimer();
    EXPECT_TRUE(v.main->isVisible());
    v.main->CloseTimerTimer();
    EXPECT_TRUE(v.main->closing());
    EXPECT_FALSE(v.main->isVisible());
    EXPECT_EQ(v.main->frames(), frames);
    IniFile ini(v.rig.inst.iniFolder + QStringLiteral("QZ3xVistane.ini"));
    (void)ini;
}

TEST(VistaneForm, EditModeFollowsTheEditorsWindowWithinOneWatchdogTick) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    EXPECT_FALSE(v.main->scene().editmode());
    QProcess editor;
    editor.setProcessEnvironment(v.rig.inst.processEnvironment());
    editor.start(kavlo::testing::testHelperPath(),
                 {QStringLiteral("hold-window"), TLanguage::gettext(300), QStringLiteral("60")});
    ASSERT_TRUE(editor.waitForStarted());
    // The helper's first line of output is the sign to go on; until then its window may not be
    // there for the watchdog to find.
    ASSERT_TRUE(waitUntil([&] { return editor.canReadLine(); }, 60s));
    // The watchdog's own ticks, each way: the first after the change follows it.
    EXPECT_EQ(v.main->Watchdog.interval(), 1000);
    int ticks = 0;
    QObject::connect(&v.main->Watchdog, &QTimer::timeout, v.main.get(), [&] { ++ticks; });
    EXPECT_TRUE(waitUntil([&] { return v.main->scene().editmode(); }, 30s));
    EXPECT_LE(ticks, 1);  // none when it ticked while this test waited for the editor's word
    EXPECT_TRUE(v.main->Timer2.isActive());
    // The end of its input is what lets the helper finish, and its window goes with it.
    editor.closeWriteChannel();
    editor.waitForFinished();
    ticks = 0;  // the wait above ran no events: none ticked since the editor went
    EXPECT_TRUE(waitUntil([&] { return !v.main->scene().editmode(); }, 30s));
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(v.main->Timer2.isActive());
}

TEST(VistaneForm, LauncherGoneClosesTheView) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    v.rig.dropLauncher();
    // One watchdog tick sees the bar gone (those during the sequence change nothing), three of the
    // close sequence end the view.
    int watchdog = 0, closing = 0;
    bool started = false;
    QObject::connect(&v.main->Watchdog, &QTimer::timeout, v.main.get(), [&] {
        // Adds 1 only while no close sequence has been seen. The flag is updated after the count,
        // so the tick that starts the sequence still counts: the first gives 1, later ones add 0.
        watchdog += !started;
        // The second half keeps the flag set after the close timer has stopped, so a late watchdog
        // tick is not counted.
        started = v.main->CloseTimer.isActive() || closing > 0;
    });
    QObject::connect(&v.main->CloseTimer, &QTimer::timeout, v.main.get(), [&] { ++closing; });
    EXPECT_TRUE(waitUntil([&] { return !v.main->isVisible(); }, 30s));
    EXPECT_EQ(watchdog, 1);
    EXPECT_EQ(closing, 3);
}

TEST(VistaneForm, OptionsApplyLiveAndCancelRestoresOptionsAndCamera) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    const viewoptions start = v.main->getoptions();
    v.main->showoptions();
    // The controls are used only once the dialog reports itself live, which may take some events
    // after showoptions().
    ASSERT_TRUE(waitUntil([&] { return v.options->live(); }, 30s));
    TGfxOptions& d = *v.options;
    kavlo::testing::GlTestContext::save(d.grab().toImage(), QStringLiteral("vistane-options"));
    // A check box changes on mouse down only; the space bar leaves it as it is.
    const bool grid = start.grid != 0;
    d.CheckBox1MouseDown(1);
    EXPECT_EQ(v.main->getoptions().grid != 0, !grid);
    EXPECT_EQ(d.CheckBox[1]->isChecked(), !grid);
    d.CheckBox[1]->setFocus();
    // Sent straight to the check box, so the outcome does not depend on the window system giving
    // the dialog the focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(d.CheckBox[1], &press);
    QApplication::sendEvent(d.CheckBox[1], &release);
    EXPECT_EQ(d.CheckBox[1]->isChecked(), !grid);
    EXPECT_EQ(d.working().grid != 0, !grid);
    // A bar moves the eye against the centre.
    d.TrackBar[2]->setValue(3000);
    // The bar counts in thousandths: 3000 puts the eye 3.0 above the centre.
    EXPECT_NEAR(v.main->getoptions().eye.z - v.main->getoptions().centre.z, 3.0, 1e-9);
    EXPECT_TRUE(d.viewchanged());
    // A move that does not come through the dialog, so the cancel below has to bring back the
    // camera as well as the dialog's own changes.
    v.main->movecamera(1, 0, 0);
    d.Button2MouseDown(true);
    const viewoptions back = v.main->getoptions();
    EXPECT_EQ(back.grid, start.grid);
    EXPECT_EQ(back.eye.z, start.eye.z);
    EXPECT_EQ(back.centre.x, start.centre.x);
    EXPECT_FALSE(d.isVisible());
}

TEST(VistaneForm, Button1StoresTheOptionsAndPreset1AfterABarMoved) {
    View v;
    ASSERT_TRUE(v.rig.ok());
    ASSERT_TRUE(v.rig.holdLauncher());
    ASSERT_TRUE(v.open());
    v.main->showoptions();
    ASSERT_TRUE(waitUntil([&] { return v.options->live(); }, 30s));
    v.options->UpDown2->setValue(25);
    EXPECT_EQ(v.main->getoptions().step, 25);
    v.options->TrackBar[0]->setValue(5000);
    v.options->Button1MouseDown();
    // Read anew from the disk, so the checks see what was really saved and not what the dialog
    // holds in memory.
    IniFile ini(v.rig.inst.iniFolder + QStringLiteral("QZ3xVistane.ini"));
    const QString o = QStringLiteral("Options");
    for (const char* key : {"parallel", "softmove", "grid", "axis", "bcolor", "step", "floorBMP", "autozoom", "nav2d"})
        EXPECT_TRUE(ini.valueExists(o, QLatin1String(key))) << key;
    // The default of 0 differs from 25, so a missing key cannot pass; -999 does the same for the
    // preset below.
    EXPECT_EQ(ini.readInteger(o, QStringLiteral("step"), 0), 25);
    const viewoptions now = v.main->getoptions();
    // The preset keeps tenths as whole numbers. An eye at 5.0 is stored as trunc(50.5) = 50; trunc
    // cuts towards zero, so -2.0 gives trunc(-19.5) = -19. The expectation has to use the same
    // formula as the code that saves.
    EXPECT_EQ(ini.readInteger(o, QStringLiteral("defviewx1"), -999), int(std::trunc(now.eye.x * 10 + 0.5)));
}

}  // namespace
