// The edit link with the 3D view, against a stand-in: a second process holds the navigation pad's
// caption (kavlo_test_helper hold-window) while the test writes the 3D view's file gfxedit1.qzw.

#include <QProcess>
#include <cstring>

#include "package/QZ3xRecords.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/tests/propmask_fixture.h"
#include "shared/QZ30Settings.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;

namespace {

constexpr std::uint16_t kStation1 = 0x0101;
constexpr std::uint16_t kDiverter1 = 0x0181;

// A window caption held by a second process until it is released.
class Holder {
public:
    explicit Holder(const QString& caption) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(kavlo::testing::testHelperPath(), {QStringLiteral("hold-window"), caption, QStringLiteral("120")});
        EXPECT_TRUE(m_p.waitForStarted(60000));
        QByteArray out;
        for (int i = 0; i < 600 && !out.contains("ready"); ++i) {  // a minute: a guard for a hang
            m_p.waitForReadyRead(100);
            out += m_p.readAllStandardOutput();
        }
        EXPECT_TRUE(out.contains("ready")) << out.constData();
    }
    ~Holder() { release(); }
    void release() {
        if (m_p.state() == QProcess::NotRunning) return;
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(10000)) m_p.kill();
        m_p.waitForFinished(2000);
    }

private:
    QProcess m_p;
};

class EditLinkTest : public PropMaskTest {
protected:
    void SetUp() override {
        PropMaskTest::SetUp();
        kavlo::testing::EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("runtime")));
    }
    // The 3D view's record: its selection, the 420 bytes it last read and their flag.
    void writepick(std::uint16_t address, int size = int(sizeof(gfxeditrec))) {
        gfxeditrec rec{};
        rec.address = address;
        QFile f(inifolder() + QStringLiteral("gfxedit1.qzw"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&rec), size), size);
    }
    std::uint16_t sent() const {
        const QByteArray b = linkfile(0);
        if (b.size() < 2) return 0xFFFF;
        return std::uint16_t(std::uint8_t(b[0]) | std::uint8_t(b[1]) << 8);
    }
    // The watchdog's part: the pad's presence into the sheet.
    void watch() { deved->seteditlink(TSettings::windowexists(QLatin1String(TMain::NavigationPadCaption))); }

    kavlo::testing::EnvGuard runtime{"XDG_RUNTIME_DIR"};
};

}  // namespace

TEST_F(EditLinkTest, SendsTheShownNodeEveryTickButForCCsAndTheRoot) {
    sample();
    ASSERT_TRUE(pick(kStation1));
    tick(2);
    const QByteArray b = linkfile(0);
    ASSERT_EQ(b.size(), 423);
    EXPECT_EQ(sent(), kStation1);
    const qzdevice d = node(kStation1);
    const gfxdata g = deved->getgfx(d.typ, TDevEd::nodeindex(d));
    EXPECT_EQ(std::memcmp(b.constData() + 2, &g, sizeof g), 0);
    EXPECT_EQ(b[422], 0);
    ASSERT_TRUE(pick(0x01FE));
    tick();
    EXPECT_EQ(sent(), 0x01FE);
    ASSERT_TRUE(pick(0, 1));
    tick(3);
    EXPECT_EQ(sent(), 0x01FE);  // nothing for a CC
}

TEST_F(EditLinkTest, FollowsThePickOfTheStandIn) {
    sample();
    ASSERT_TRUE(pick(kStation1));
    tick(2);
    writepick(kDiverter1);
    // Without the pad nothing is followed.
    tick(10);
    EXPECT_EQ(int(sheet->copy().devnr), kStation1);
    Holder pad(QLatin1String(TMain::NavigationPadCaption));
    watch();
    ASSERT_TRUE(sheet->editlink());
    // Seven equal reads.
    tick(6);
    EXPECT_EQ(int(sheet->copy().devnr), kStation1);
    tick();
    EXPECT_EQ(int(sheet->copy().devnr), kDiverter1);
    EXPECT_EQ(deved->model().rows().slot(deved->AdvStringGrid1->currentRow()), deved->findslot(kDiverter1, 1));
    // A pick switched back within them is not followed.
    writepick(kStation1);
    tick(3);
    writepick(kDiverter1);
    tick();
    writepick(kStation1);
    tick(6);
    EXPECT_EQ(int(sheet->copy().devnr), kDiverter1);
    tick();
    EXPECT_EQ(int(sheet->copy().devnr), kStation1);
    // An address that no node has, and a short record: the sheet keeps its node.
    writepick(0x7777);
    tick(12);
    EXPECT_EQ(int(sheet->copy().devnr), kStation1);
    writepick(kDiverter1, 100);
    tick(12);
    EXPECT_EQ(int(sheet->copy().devnr), kStation1);
    // A CC shown: nothing written, the follow goes on.
    ASSERT_TRUE(pick(0, 1));
    const QByteArray before = linkfile(0);
    writepick(kDiverter1);
    tick(7);
    EXPECT_EQ(int(sheet->copy().devnr), kDiverter1);
    EXPECT_EQ(linkfile(0), before);
    tick();
    EXPECT_EQ(sent(), kDiverter1);
}

TEST_F(EditLinkTest, FollowStopsWithinASecondOfThePadClosing) {
    sample();
    Holder bar(QStringLiteral("RI3rOvavuDov"));
    auto pad = std::make_unique<Holder>(QLatin1String(TMain::NavigationPadCaption));
    TMain main;
    main.Timer1Timer();
    ASSERT_TRUE(sheet->editlink());
    // Within a second: the watchdog's own tick, the first after the pad went, ends the follow.
    EXPECT_LE(main.Timer1.interval(), 1000);
    int ticks = 0;
    QObject::connect(&main.Timer1, &QTimer::timeout, &main, [&] { ++ticks; });
    pad->release();
    main.Timer1.start();
    ASSERT_TRUE(kavlo::testing::waitUntil([&] { return !sheet->editlink(); }, std::chrono::seconds(30)));
    EXPECT_EQ(ticks, 1);
    main.Timer1.stop();
    EXPECT_TRUE(deved->isVisible());  // the launcher bar is still there
}

TEST_F(EditLinkTest, SendAllPassHandsEveryNodeAndResumesTheTick) {
    SetupFileBuilder b;
    b.addRoot();
    b.addCC(1);
    b.addZone(1, 1);
    b.addDiverter(1, 1, 0, 12);
    b.addStation(1, 1, 1, 20).devbefore = 128;
    b.addStation(1, 1, 2, 20).devbefore = 128;
    open(b);
    TPropMask::colourdialog = [](std::uint32_t& c) {
        c = 0xFF;
        return true;
    };
    ASSERT_TRUE(pick(0x01FE));
    tick(2);
    deved->seteditlink(true);
    std::vector<std::uint16_t> inuse;
    for (int s = 0; s < 1024; ++s)
        if (deved->getdevice(s).inuse) inuse.push_back(deved->getdevice(s).devnr);
    ASSERT_EQ(inuse.size(), 7u);  // the editor's root, the root section, CC, zone and three devices

    sheet->LabeledEdit23Click();
    ASSERT_TRUE(sheet->Timer2.isActive());
    std::vector<std::uint16_t> handed;
    for (int i = 0; i < 40 && sheet->Timer2.isActive(); ++i) {
        const QByteArray before = linkfile(0);
        sheet->Timer2Timer();
        if (!sheet->Timer2.isActive()) break;
        if (!sheet->Timer1.isActive()) {
            handed.push_back(sent());  // a sending tick
            // Every node of the zone carries the new colour.
            const QByteArray now = linkfile(0);
            gfxdata g{};
            std::memcpy(&g, now.constData() + 2, sizeof g);
            if ((sent() >> 8) == 1) {
                EXPECT_EQ(g.gfxfarbe, 0xFF) << sent();
            }
        } else {
            EXPECT_EQ(linkfile(0), before);  // between two: the regular tick's turn
        }
    }
    EXPECT_EQ(handed, inuse);
    EXPECT_FALSE(sheet->Timer2.isActive());
    EXPECT_TRUE(sheet->Timer1.isActive());
    EXPECT_FALSE(sheet->sending());

    // The pad closes in the middle of a pass: the regular tick runs again, the pass waits.
    sheet->LabeledEdit23Click();
    for (int i = 0; i < 4; ++i) sheet->Timer2Timer();
    if (sheet->Timer1.isActive()) sheet->Timer2Timer();  // a sending tick: the regular tick pauses
    ASSERT_FALSE(sheet->Timer1.isActive());
    deved->seteditlink(false);
    sheet->Timer2Timer();
    EXPECT_TRUE(sheet->Timer1.isActive());
    EXPECT_TRUE(sheet->Timer2.isActive());
    // ... and only while the sheet is shown.
    deved->seteditlink(true);
    while (sheet->Timer1.isActive()) sheet->Timer2Timer();
    sheet->close();
    deved->seteditlink(false);
    sheet->Timer2Timer();
    EXPECT_FALSE(sheet->Timer1.isActive());
    sheet->Timer2.stop();
}
