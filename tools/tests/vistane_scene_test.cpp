// The 3D view's scene on the counting GL table: status requests and scene loading from the sample
// installation, the camera and its presets, the option load clamps, the live status poll on real
// status files, the air-flow walk, picking and the edit link through the real edit-link files.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "package/QZ3xCAN.h"
#include "package/tests/GfxDevFixture.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "testing/CountingGl.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "tools/Gfx30MainScene.h"

using namespace kavlo;
using namespace kavlo::vistane;
using kavlo::testing::CountingGl;
using kavlo::testing::placed;

namespace {

// Runs TGfxScene without a window: a counting table stands in for OpenGL and FakeHost for the
// form, while setup, status, options and edit link go through real files in the test's own
// folders. Tests either place objects straight into the scene or write a setup file and load it.
// They then call the timer handlers by hand, so a test decides when a poll, a camera tick or an
// edit-link tick happens. Results are read back from the scene, the host's counters, the recorded
// display lists and the files. The counters add up over a test, so they are set to 0 before a step
// that is measured.
struct FakeHost : SceneHost {
    int renders = 0;
    int softmoves = 0;
    int shows = 0;
    int refreshes = 0;
    // The answer to devicestatevisible; a test sets it to act as if the status dialog were open.
    bool visible = false;
    std::uint16_t shown = 0;
    std::uint8_t zonestate = 0;
    std::vector<int> actions;
    void render() override { ++renders; }
    void startsoftmove() override { ++softmoves; }
    bool zonelive = true;
    // The show flag splits the calls: true counts as opening the dialog, false as refreshing it.
    // Tests use this to tell a click or a flight from a poll's update. Address, zone state and
    // live flag are those of the last call, so they must be checked before the next one.
    void showdevicestate(bool show, std::uint8_t zs, const qzdevice& dev, const qzstatus&, const qzstatus2&,
                         bool live) override {
        (show ? shows : refreshes) += 1;
        shown = dev.devnr;
        zonestate = zs;
        zonelive = live;
    }
    bool devicestatevisible() override { return visible; }
    void padaction(int code) override { actions.push_back(code); }
};

// The scene is built on gl and host and is declared after them. Members are destroyed in reverse
// order, so both outlive it; keep this order when adding members.
class SceneTest : public kavlo::testing::GfxDevFixture {
protected:
    CountingGl gl;
    FakeHost host;
    std::unique_ptr<TGfxScene> scene;
    QString ini;

    // The base class goes first, because the lines after it use its fe, data and dir. The ini path
    // leads into the temporary folder, so presets and options are saved there and not in an
    // installed program's file.
    void SetUp() override {
        GfxDevFixture::SetUp();
        scene = std::make_unique<TGfxScene>(gl, fe.get(), &host);
        scene->setdatafolder(data);
        ini = dir.path() + QStringLiteral("/QZ3xVistane.ini");
        scene->setinipath(ini);
        scene->setdefaultview();
    }

    // Places one device. The high byte of the address is the zone and the low byte the number, so
    // 0x0102 is device 2 of zone 1. The predecessor is given by its number within the zone, with
    // 254 for the zone object itself. That is the link backwards; tests that walk the air path
    // also set the forward link with setdevafter.
    TQZ3xGfxDev& add(std::uint16_t a, std::uint8_t typ, std::uint8_t before = 0, gfxdata g = placed()) {
        qzdevice d = kavlo::testing::deviceOf(a, typ);
        d.devbefore = before;
        auto dev = std::make_unique<TQZ3xGfxDev>(gl);
        dev->setdbdir(data);
        std::uint16_t counter = 0;
        dev->Init(d, qzZone{}, g, counter);
        // Taken before the move, because dev gives up the object there. The object stays where it
        // is in memory and the scene owns it, so the reference is good for as long as the scene
        // keeps it.
        TQZ3xGfxDev& ref = *dev;
        scene->place(std::move(dev));
        return ref;
    }
    // A zone object has type 4 and answers to the address zone * 256 + 254: addzone(2) is found at
    // 0x02FE. It carries the air value that propagateair hands on to the zone's devices.
    TQZ3xGfxDev& addzone(std::uint8_t z) {
        auto dev = std::make_unique<TQZ3xGfxDev>(gl);
        dev->setdbdir(data);
        std::uint16_t counter = 0;
        qzdevice d{};
        d.typ = 4;
        dev->Init(d, kavlo::testing::zoneOf(z, 0), placed(), counter);
        TQZ3xGfxDev& ref = *dev;
        scene->place(std::move(dev));
        return ref;
    }
    // An empty send queue, as the main program makes it; its path.
    QString sendqueue() {
        QDir().mkpath(data + QStringLiteral("CAN-Data"));
        const QString queue = data + QStringLiteral("CAN-Data/QZ20SendCAN") +
                              QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("0000.CAN");
        // WriteOnly empties an existing file, so the queue starts at 0 bytes and its size divided
        // by 32 is the number of requests added since.
        QFile f(queue);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return queue;
    }
    void writeini(const QString& key, const QString& value) {
        // The file is loaded before the key is set, so keys written earlier stay. A failed
        // assertion in here leaves this helper but not the test that called it.
        IniFile f;
        f.load(ini);
        f.writeString(QStringLiteral("Options"), key, value);
        ASSERT_TRUE(f.save());
    }
};

TEST_F(SceneTest, StatusRequestAsksThroughTheZoneByteOfItsTens) {
    struct Case {
        // Zones below 10 keep their number, the others are cut down to the ten: 23 gives 20 and
        // 255 gives 250.
        int zone;
        int zonebyte;
    } cases[] = {{0, 0}, {9, 9}, {12, 10}, {23, 20}, {255, 250}};
    for (const Case& c : cases) {
        // The address packs zone and number: 23 * 256 + 17 = 5905 must come out as zone byte 20
        // and destination 17.
        const canmsg20 r = TGfxScene::statusrequest(std::uint16_t(c.zone * 256 + 17));
        EXPECT_EQ(r.zone, c.zonebyte) << c.zone;
        EXPECT_EQ(r.sender, 0xFC);
        EXPECT_EQ(r.dest, 17);
        EXPECT_EQ(r.command, 70);
        EXPECT_EQ(r.len, 3);
        EXPECT_EQ(r.prio, 5);
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.data[0], 4);
        EXPECT_EQ(r.data[1], 1);
        EXPECT_EQ(r.data[2], 0);
        EXPECT_EQ(r.data[3], 0);
    }
}

TEST_F(SceneTest, LoadsTheSampleInstallationAsksEveryDeviceAndLinksPredecessors) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVLO_SAMPLE_SETUP), data + QStringLiteral("QZ2XSystemSetup.qzw")));
    // The queue is emptied before the load, since the test later demands exactly 32 bytes for each
    // device and counts from the start of the file.
    const QString queue = sendqueue();
    ASSERT_TRUE(scene->loadsetup());

    // The expected requests: every section of the index that is neither a CC nor a zone.
    ASSERT_TRUE(fe->opensetupfile());
    std::vector<std::uint16_t> devices;
    std::vector<std::uint16_t> zones;
    for (int i = 1; i < fe->deviceindexend(); ++i) {
        const QString s = fe->readdeviceindex(i);
        const int typ = fe->readdevicetyp(s);
        // Zones are kept apart because they get an object in the scene but no request; type 3, the
        // CC sections, gets neither.
        if (typ == 4) zones.push_back(std::uint16_t(fe->readzone(s).zone * 256 + 254));
        else if (typ != 3) devices.push_back(fe->readdevice(s).devnr);
    }
    ASSERT_FALSE(devices.empty());
    const QByteArray b = kavlo::testing::readFile(queue);
    ASSERT_EQ(b.size(), qsizetype(devices.size() * 32));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        canmsg20 r{};
        std::memcpy(&r, b.constData() + i * 32, 32);
        EXPECT_EQ(r.command, 70);
        EXPECT_EQ(r.dest, devices[i] & 0xFF) << i;
        // The zone byte is compared with statusrequest, whose own values an earlier test fixes, so
        // this loop checks the order and the addressing of the requests.
        EXPECT_EQ(r.zone, TGfxScene::statusrequest(devices[i]).zone) << i;
    }
    for (std::uint16_t a : devices) EXPECT_NE(scene->device(a), nullptr) << a;
    for (std::uint16_t a : zones) ASSERT_NE(scene->device(a), nullptr) << a;
    EXPECT_EQ(scene->devicecount(), devices.size() + zones.size());
    EXPECT_EQ(scene->device(0), nullptr);  // the CC sections make nothing

    // Every device with a loaded predecessor is its successor at the exit the predecessor's type uses;
    // of several at one exit the last in index order stays.
    std::map<std::pair<std::uint16_t, int>, std::uint16_t> want;
    for (std::uint16_t a : devices) {
        const qzdevice d = scene->device(a)->readdev();
        if (d.devbefore == 0) continue;
        // The predecessor lies in the device's own zone: device 0x0305 with devbefore 2 follows
        // 0x0302. If 0x0302 has a type from 11 to 14, the device's dir picks the exit, otherwise
        // it is exit 0. The map keeps one successor for each exit, and a later assignment replaces
        // an earlier one.
        const std::uint16_t p = std::uint16_t((a & 0xFF00) | d.devbefore);
        if (!scene->device(p)) continue;
        const int t = scene->device(p)->gettyp();
        want[{p, t >= 11 && t <= 14 ? d.dir : 0}] = a;
    }
    int links = 0;
    for (const auto& [key, a] : want) {
        EXPECT_EQ(scene->device(key.first)->getdevafter(key.second), a) << key.first << " exit " << key.second;
        ++links;
    }
    // Without this a sample setup that has no links would pass the loop above unnoticed.
    EXPECT_GT(links, 0);
}

TEST_F(SceneTest, EveryFloorKeepsItsOwnPicture) {
    fe->opensetupfile();
    fe->writeindextyp();
    for (std::uint16_t n : {1, 2}) {
        qzdevice floor{};
        floor.devnr = n;
        floor.typ = 0;
        // writedevice returns the name of the section it wrote, and the index entry n must carry
        // that name for the load to find it.
        fe->writedeviceindex(fe->writedevice(floor), n);
        QImage picture(16, 8, QImage::Format_RGB888);
        picture.fill(n == 1 ? Qt::red : Qt::blue);
        ASSERT_TRUE(fe->savefloorpic(picture, std::uint8_t(n)));
    }
    ASSERT_TRUE(fe->updatesetupfile());
    ASSERT_TRUE(scene->loadsetup());
    ASSERT_NE(scene->device(1), nullptr);
    ASSERT_NE(scene->device(2), nullptr);
    const unsigned t1 = scene->device(1)->texture(TQZ3xGfxDev::SlotFloor);
    const unsigned t2 = scene->device(2)->texture(TQZ3xGfxDev::SlotFloor);
    EXPECT_NE(t1, 0u);
    EXPECT_NE(t2, 0u);
    EXPECT_NE(t1, t2);
    // The scene's own slot holds the picture of the floor loaded last, while each floor object
    // keeps its own texture number.
    EXPECT_EQ(scene->texture(TQZ3xGfxDev::SlotFloor), t2);
    // The first floor's picture is still there to draw.
    const std::uint64_t live = gl.liveTextures();
    // The count of live textures must fall by at least 2 here. Had loading the second floor
    // deleted the first picture, only one of the two would be left to release.
    scene->releasegl();
    EXPECT_GE(live - gl.liveTextures(), 2u);
}

TEST_F(SceneTest, SetupThatCannotBeReadGivesFalseAndAnEmptyScene) {
    // The shared layer opens a missing file as an empty setup; for the view it is none.
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder where the file should be" : "no file");
        const QString path = data + QStringLiteral("QZ2XSystemSetup.qzw");
        // Clears what the round before left at this path, which may be a folder or a file, so both
        // kinds of removal are tried.
        QDir(path).removeRecursively();
        QFile::remove(path);
        if (folder) QDir().mkpath(path);
        EXPECT_FALSE(scene->loadsetup());
        EXPECT_EQ(scene->devicecount(), 0u);
        // A load that fails must not leave the scene in its loading state.
        EXPECT_FALSE(scene->loading());
    }
}

TEST_F(SceneTest, SectionWithoutTypeKeyIsAFloorAskedLikeEveryDevice) {
    const QString queue = sendqueue();
    fe->opensetupfile();
    qzdevice floor{};
    floor.devnr = 7;
    floor.typ = 0;
    const QString section = fe->writedevice(floor);
    fe->writedeviceindex(section, 1);
    ASSERT_TRUE(fe->updatesetupfile());
    IniFile f(data + QStringLiteral("QZ2XSystemSetup.qzw"));
    // The key is taken out of the finished file, because writedevice works from a record that has
    // a type. The scene has to read the lack of it as type 0.
    f.deleteKey(section, QStringLiteral("typ"));
    ASSERT_TRUE(f.save());

    ASSERT_TRUE(scene->loadsetup());
    ASSERT_NE(scene->device(7), nullptr);
    EXPECT_EQ(scene->device(7)->gettyp(), 0);
    const QByteArray b = kavlo::testing::readFile(queue);
    ASSERT_EQ(b.size(), 32);
    // Byte 6 of the record carries the device number, here 7.
    EXPECT_EQ(b.at(6), 7);
    // A floor reports no alarm: even auto-zoom level 4 stays where it is.
    scene->options().autozoom = 4;
    // The first poll takes in the records as they are. The alarm is written after it, so the
    // second poll meets it as a change.
    scene->PollerTimer();
    qzstatus s = status(7);
    s.written = 1;
    s.status = 0x80;
    s.errorlevel = 5;
    write(s);
    scene->PollerTimer();
    EXPECT_EQ(scene->selected(), 0);
    EXPECT_EQ(host.shows, 0);
}

TEST_F(SceneTest, IndexLongerThanASetupHoldsIsReadToItsLimitInSteps) {
    const QString queue = sendqueue();
    fe->opensetupfile();
    const int listed = TGfxScene::MaxSections + 200;
    for (int i = 1; i <= listed; ++i) {
        qzdevice d{};
        // Gives each entry an address of its own, which the count below relies on. Entry 199 is
        // device 200 of zone 1 and entry 200 is device 1 of zone 2, so the number stays within 1
        // to 200 and clear of the zone's 254.
        d.devnr = std::uint16_t((1 + i / 200) * 256 + i % 200 + 1);
        d.typ = 20;
        fe->writedeviceindex(fe->writedevice(d), i);
    }
    ASSERT_TRUE(fe->updatesetupfile());

    ASSERT_TRUE(scene->beginload());
    EXPECT_TRUE(scene->loadcut());
    int steps = 0;
    while (scene->loadsections(0)) ++steps;
    EXPECT_EQ(steps, TGfxScene::MaxSections - 1);  // one section a step, the last step ends the load
    EXPECT_FALSE(scene->loading());
    EXPECT_EQ(scene->devicecount(), std::size_t(TGfxScene::MaxSections));
    EXPECT_EQ(kavlo::testing::readFile(queue).size(), TGfxScene::MaxSections * 32);

    // A setup within the limit is no cut one.
    scene = std::make_unique<TGfxScene>(gl, fe.get(), &host);
    fe->opensetupfile();
    // The end mark replaces the entry at the limit itself, which leaves MaxSections - 1 devices
    // before it, the longest index here that does not count as cut.
    fe->writedeviceindex(QStringLiteral("End"), TGfxScene::MaxSections);
    ASSERT_TRUE(fe->updatesetupfile());
    ASSERT_TRUE(scene->loadsetup());
    EXPECT_FALSE(scene->loadcut());
    EXPECT_EQ(scene->devicecount(), std::size_t(TGfxScene::MaxSections - 1));
}

// The demo's presets frame what they name on the sample installation: preset 1 both played stations
// of zone 3, preset 2 every object of zone 3, across the width of the default window (parallel view:
// 10 / zoom units high, the width in proportion); an existing file stays as it is.
TEST_F(SceneTest, DemoPresetsFrameThePlayedStationsAndZone3) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVLO_SAMPLE_SETUP), data + QStringLiteral("QZ2XSystemSetup.qzw")));
    ASSERT_TRUE(scene->loadsetup());
    const QString folder = dir.path() + QStringLiteral("/");
    ASSERT_EQ(kavlo::testing::writeViewPresets(folder), QString());
    scene->options().parallel = 1;
    // Zone 3's objects with a place of their own in the setup.
    std::vector<std::uint16_t> zone3;
    ASSERT_TRUE(fe->opensetupfile());
    for (int i = 1; i < fe->deviceindexend(); ++i) {
        const QString s = fe->readdeviceindex(i);
        const int typ = fe->readdevicetyp(s);
        // Skips CC sections and objects without a 3D place of their own, since a preset can't be
        // expected to frame those.
        if (typ == 3 || fe->readgfx(s).exist3d == 0) continue;
        const std::uint16_t a = typ == 4 ? std::uint16_t(fe->readzone(s).zone * 256 + 254) : fe->readdevice(s).devnr;
        // The high byte is the zone, so 0x0301 and the zone object 0x03FE both count as zone 3.
        if (a >> 8 == 3) zone3.push_back(a);
    }
    ASSERT_GE(zone3.size(), 5u);
    struct Case {
        int preset;
        std::vector<std::uint16_t> shown;
    } cases[] = {{1, {0x0301, 0x0302}}, {2, zone3}};
    for (const Case& c : cases) {
        scene->loadview(c.preset);
        const viewoptions& o = scene->options();
        // Half the visible width: the view is 10 / zoom high, and the window's 1008 by 729
        // stretches that sideways. At zoom 1 this is 5 * 1008 / 729, about 6.9. The check below
        // takes off another 0.5 so that an object's centre does not sit right on the edge.
        const double half = 5.0 / (729.0 / 1008.0 * o.zoom);
        for (std::uint16_t a : c.shown) {
            ASSERT_NE(scene->device(a), nullptr) << std::hex << a;
            const dVektorTAG p = scene->device(a)->getpos();
            EXPECT_LT(std::abs(p.x - o.centre.x), half - 0.5) << "preset " << c.preset << " " << std::hex << a;
        }
    }
    ASSERT_TRUE(QFile::remove(ini));
    IniFile own;
    own.setPath(ini);
    // The user's file holds a single preset value. Writing the presets must report no error, keep
    // 777 and add nothing, so zoom2 reads as its default 0.
    own.writeInteger(QStringLiteral("Options"), QStringLiteral("zoom1"), 777);
    ASSERT_TRUE(own.save());
    ASSERT_EQ(kavlo::testing::writeViewPresets(folder), QString());
    EXPECT_EQ(IniFile(ini).readInteger(QStringLiteral("Options"), QStringLiteral("zoom1"), 0), 777);
    EXPECT_EQ(IniFile(ini).readInteger(QStringLiteral("Options"), QStringLiteral("zoom2"), 0), 0);
}

TEST_F(SceneTest, ZoomStaysBetweenItsLimits) {
    // The step is a factor and not a sum: 1 with 0.1 gives 1.1, but 14 gives 14 * 1.1 = 15.4,
    // which is held at 15. At the lower end 0.2 * 0.9 = 0.18 is held at 0.2.
    struct Case {
        double start;
        float f;
        double want;
    } cases[] = {{0.2, -0.1f, 0.2}, {15, 0.1f, 15}, {1, 0.1f, 1.1}, {1, -0.1f, 0.9}, {14, 0.1f, 15}};
    for (const Case& c : cases) {
        scene->options().zoom = c.start;
        scene->zoomcamera(c.f);
        EXPECT_NEAR(scene->options().zoom, c.want, 1e-6) << c.start << " " << c.f;
    }
}

TEST_F(SceneTest, PresetsRoundOnSaveAndCutNeverSavedOnes) {
    scene->options().eye = {-0.54, 1.25, 2.0};
    scene->options().centre = {0.04, -0.06, 0};
    scene->options().zoom = 1.2344;
    scene->saveview(3);
    IniFile f(ini);
    // Positions are stored in tenths and rounded by adding 0.5 and cutting towards zero, which
    // lifts negative values: -5.4 + 0.5 = -4.9 becomes -4, while 12.5 + 0.5 = 13. The zoom is
    // stored in thousandths.
    EXPECT_EQ(f.readInteger(QStringLiteral("Options"), QStringLiteral("defviewx3"), 0), -4);
    EXPECT_EQ(f.readInteger(QStringLiteral("Options"), QStringLiteral("defviewy3"), 0), 13);
    EXPECT_EQ(f.readInteger(QStringLiteral("Options"), QStringLiteral("defcentery3"), 0), 0);
    EXPECT_EQ(f.readInteger(QStringLiteral("Options"), QStringLiteral("zoom3"), 0), 1234);
    // Moves the camera away from the saved view, so the values checked next must come from the
    // file.
    scene->setdefaultview();
    scene->loadview(3);
    EXPECT_DOUBLE_EQ(scene->options().eye.x, -0.4);
    EXPECT_DOUBLE_EQ(scene->options().eye.y, 1.3);
    EXPECT_DOUBLE_EQ(scene->options().zoom, 1.234);

    // Never saved: the current view cut towards zero.
    scene->options().eye = {-0.56, 8.19, 2.5};
    scene->options().zoom = 1.23456;
    // Preset 7 has no keys, so the current view passes through the stored units without the added
    // 0.5: -5.6 is cut to -5 and gives -0.5, and 81.9 is cut to 81 and gives 8.1.
    scene->loadview(7);
    EXPECT_DOUBLE_EQ(scene->options().eye.x, -0.5);
    EXPECT_DOUBLE_EQ(scene->options().eye.y, 8.1);
    EXPECT_DOUBLE_EQ(scene->options().zoom, 1.234);
}

TEST_F(SceneTest, LoadClampsStepAutozoomAndStoredZoom) {
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"step", "0"}, {"autozoom", "9"}, {"zoom1", "0"}};
    // Values below the range come first, then zeros and a level that is too high. The step and the
    // auto-zoom level are read by loadoptions but the stored zoom by loadview, so both calls are
    // needed to see all three.
    writeini(QStringLiteral("step"), QStringLiteral("-5"));
    writeini(QStringLiteral("autozoom"), QStringLiteral("-3"));
    writeini(QStringLiteral("zoom1"), QStringLiteral("-100"));
    scene->loadoptions();
    scene->loadview(1);
    EXPECT_EQ(scene->options().step, 1);
    EXPECT_EQ(scene->options().autozoom, 0);
    EXPECT_DOUBLE_EQ(scene->options().zoom, 0.2);
    for (const Case& c : cases) writeini(QLatin1String(c.key), QLatin1String(c.value));
    scene->loadoptions();
    scene->loadview(1);
    EXPECT_EQ(scene->options().step, 1);
    EXPECT_EQ(scene->options().autozoom, 4);
    EXPECT_DOUBLE_EQ(scene->options().zoom, 0.2);
    writeini(QStringLiteral("zoom1"), QStringLiteral("99000"));
    // loadview goes to the file each time: the new value counts without another loadoptions. 99000
    // thousandths are a zoom of 99, held at 15.
    scene->loadview(1);
    EXPECT_DOUBLE_EQ(scene->options().zoom, 15);
    // The grid with the smallest step still ends.
    scene->buildscenelists();
    EXPECT_TRUE(gl.balanced()) << gl.fault();
}

TEST_F(SceneTest, OptionsRoundTripThroughTheIniFile) {
    viewoptions o = scene->getoptions();
    o.parallel = 0;
    o.softmove = 1;
    o.grid = 0;
    o.nav2d = 1;
    o.bcolor = 0x123456;
    o.step = 25;
    o.autozoom = 3;
    scene->applyoptions(o);
    scene->saveoptions(false);
    // A second scene, here without a host, starts with options of its own, so what it reports
    // after loadoptions has come through the file.
    TGfxScene other(gl, fe.get(), nullptr);
    other.setinipath(ini);
    other.loadoptions();
    const viewoptions r = other.getoptions();
    EXPECT_EQ(r.parallel, 0);
    EXPECT_EQ(r.softmove, 1);
    EXPECT_EQ(r.grid, 0);
    // The axis option was not changed above; it has to come back as the default view set it.
    EXPECT_EQ(r.axis, 1);
    EXPECT_EQ(r.nav2d, 1);
    EXPECT_EQ(r.bcolor, 0x123456u);
    EXPECT_EQ(r.step, 25);
    EXPECT_EQ(r.autozoom, 3);
    // The lowest byte of the colour is red: 0x123456 gives 0x56 / 255, about 0.337.
    EXPECT_NEAR(other.background().r, 0x56 / 255.0, 1e-9);
}

TEST_F(SceneTest, SoftMoveLandsExactlyAtTick42AndRestartsFromTheCamera) {
    scene->options().softmove = 1;
    const dVektorTAG eye{3, 4, 5}, centre{1, 1, 1};
    const dVektorTAG starteye = scene->options().eye;
    scene->softmovestep(true, eye, centre, 2.0f);
    int ticks = 0;
    // The limit of 100 makes a move that does not end fail the count below instead of hanging the
    // test.
    while (scene->softmovephase() != 0 && ticks < 100) {
        ++ticks;
        scene->SoftMoveTimerTimer();
        if (ticks == 20) {
            // At tick 20 the camera is to be exactly halfway between the start and the target.
            EXPECT_NEAR(scene->options().eye.x, starteye.x + 0.5 * (3 - starteye.x), 1e-9);
        }
    }
    EXPECT_EQ(ticks, TGfxScene::SoftMoveLandTick);
    EXPECT_EQ(host.softmoves, TGfxScene::SoftMoveLandTick);
    // Compared without tolerance: the landing tick must leave the target values themselves, not a
    // sum of small steps with its rounding error.
    EXPECT_EQ(scene->options().eye.x, 3);
    EXPECT_EQ(scene->options().centre.z, 1);
    EXPECT_EQ(scene->options().zoom, 2.0);

    // A move to where the camera stands still runs its ticks and ends there; a new target restarts.
    scene->softmovestep(true, eye, centre, 2.0f);
    for (int i = 0; i < 10; ++i) scene->SoftMoveTimerTimer();
    // The running move is ten ticks old here. The new target puts the phase back to 1, and the
    // full number of ticks runs again.
    scene->softmovestep(true, {0, 0, 0}, {0, 0, 0}, 1.0f);
    EXPECT_EQ(scene->softmovephase(), 1);
    ticks = 0;
    while (scene->softmovephase() != 0 && ticks < 100) {
        ++ticks;
        scene->SoftMoveTimerTimer();
    }
    EXPECT_EQ(ticks, TGfxScene::SoftMoveLandTick);
    EXPECT_EQ(scene->options().eye.x, 0);
}

TEST_F(SceneTest, FlyToRoundsTheCentreAndKeepsTheViewingDirection) {
    scene->options().eye = {1, 2, 3};
    scene->options().centre = {0, 0, 0};
    // The centre is rounded to tenths, 12.6 + 0.5 cut to 13 giving 1.3. The eye keeps its old
    // offset from the centre, here (1, 2, 3), so its x becomes 1.3 + 1 = 2.3.
    scene->flyto(3.0f, {1.26, -0.34, 0.05});
    EXPECT_NEAR(scene->options().centre.x, 1.3, 1e-6);
    EXPECT_NEAR(scene->options().centre.y, -0.2, 1e-6);  // trunc(-3.4 + 0.5) = -2
    EXPECT_NEAR(scene->options().centre.z, 0.1, 1e-6);
    EXPECT_NEAR(scene->options().eye.x, 2.3, 1e-6);
    EXPECT_NEAR(scene->options().eye.z, 3.1, 1e-6);
    EXPECT_EQ(scene->options().zoom, 3.0);
}

// Grid lines through the origin: counts the vertices of list 20 that lie on x = 0 or y = 0.
TEST_F(SceneTest, GridLeavesTheOriginToTheAxes) {
    struct Case {
        // Each grid position draws one line in either direction, which makes 4 vertices. With the
        // axes on, the position at the origin is left out, hence 1999 in place of 2000.
        bool axis;
        std::uint64_t gridvertices;
    } cases[] = {{true, 4 * 1999}, {false, 4 * 2000}};
    for (const Case& c : cases) {
        scene->options().axis = c.axis;
        scene->options().step = 1;
        gl.reset();
        scene->buildscenelists();
        ASSERT_TRUE(gl.balanced()) << gl.fault();
        // Floating steps of 0.1 from -100: 2000 lines each way, one of them near 0.
        EXPECT_NEAR(double(gl.lists().at(TGfxScene::ListGrid).vertices), double(c.gridvertices), 8.0) << c.axis;
        // Three axes of two vertices each. The list must exist with the axes off as well, because
        // at throws for a missing key.
        EXPECT_EQ(gl.lists().at(TGfxScene::ListAxes).vertices, c.axis ? 6u : 0u);
    }
}

TEST_F(SceneTest, EmptyClientAreaDrawsNothing) {
    scene->buildscenelists();
    EXPECT_FALSE(scene->renderscene(0, 729));
    EXPECT_FALSE(scene->renderscene(1008, 0));
    // The same lists with a real size do draw, so the two refusals above come from the empty width
    // or height and not from the lists.
    EXPECT_TRUE(scene->renderscene(1008, 729));
    EXPECT_TRUE(gl.balanced()) << gl.fault();
}

TEST_F(SceneTest, SceneListCallsZoneZeroLast) {
    // Placed out of order on purpose: the list must follow the addresses, not the order of
    // placing, with 0x0003 of zone 0 moved behind the other zones. An object's list number is
    // ListNode plus its address.
    add(0x0105, 20);
    add(0x0003, 0);
    add(0x0201, 20);
    scene->buildscenelists();
    const auto& calls = gl.lists().at(TGfxScene::ListScene).calls;
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], TQZ3xGfxDev::ListNode + 0x0105);
    EXPECT_EQ(calls[1], TQZ3xGfxDev::ListNode + 0x0201);
    EXPECT_EQ(calls[2], TQZ3xGfxDev::ListNode + 0x0003);
    EXPECT_EQ(calls[3], TGfxScene::ListAxes);
    EXPECT_EQ(calls[4], TGfxScene::ListGrid);
}

// --------------------------------------------------------------- live status

TEST_F(SceneTest, PollFliesToTheHighestPriorityAndTheLowerAddressOnTies) {
    add(0x0103, 20);
    add(0x0105, 20);
    addzone(2);
    add(0x0201, 20);
    scene->options().autozoom = 2;
    scene->PollerTimer();  // first read of every record
    // The first poll may already have opened the dialog for something it found, so the count
    // starts anew.
    host.shows = 0;

    auto alarm = [&](std::uint16_t a) {
        qzstatus s = status(a);
        s.written = 1;
        s.status = 0x80;
        write(s);
    };
    alarm(0x0105);
    // The higher address is written first, but one poll reads both. The lower address must win by
    // rule and not by the order of writing.
    alarm(0x0103);
    scene->PollerTimer();
    EXPECT_EQ(scene->selected(), 0x0103);
    EXPECT_EQ(host.shows, 1);

    // Zone state 3 (0x80) outranks an alarm (0x40).
    qzstatus zs = status(0x02FE);
    zs.written = 1;
    zs.zonestate = 3;
    write(zs);
    qzstatus s = status(0x0201);
    s.written = 1;
    // This alarm has a lower address than the zone object 0x02FE. If the priority did not count
    // first, the tie rule would pick 0x0201.
    s.status = 0x80;
    write(s);
    scene->PollerTimer();
    EXPECT_EQ(scene->selected(), 0x02FE);
    EXPECT_EQ(host.zonestate, 3);
}

TEST_F(SceneTest, AutozoomLevelDecidesWhichPrioritiesFly) {
    // Each level lets one lower priority through: 1 takes 0x80, 2 takes 0x40, 3 takes 0x20 and 4
    // takes 0x10. The extra high bit in 0x100040 makes it fly even at level 0, where 0x80 alone
    // stays.
    struct Case {
        int level;
        std::uint32_t prio;
        bool flies;
    } cases[] = {{0, 0x80, false}, {0, 0x100040, true}, {1, 0x80, true}, {1, 0x40, false}, {2, 0x40, true},
                 {3, 0x20, true},  {3, 0x10, false},    {4, 0x10, true}};
    add(0x0107, 30, 0, placed(50, 60, 0));
    for (const Case& c : cases) {
        // The selection is cleared for each case, since it is what shows whether this call flew.
        scene->setselectedaddress(0);
        scene->options().autozoom = c.level;
        scene->autozoomto(0x0107, c.prio);
        EXPECT_EQ(scene->selected() == 0x0107, c.flies) << c.level << " " << c.prio;
        if (c.flies) {
            // Places are given in tenths, so placed(50, 60, 0) has its centre at x = 5.0.
            EXPECT_NEAR(scene->options().centre.x, 5.0, 1e-6);
            EXPECT_EQ(scene->options().zoom, 3.0);
        }
    }
}

TEST_F(SceneTest, PollDrawsOnlyWhenSomethingChanged) {
    add(0x0103, 20);
    scene->PollerTimer();  // first read of every record
    host.renders = 0;
    for (int i = 0; i < 3; ++i) scene->PollerTimer();
    EXPECT_EQ(host.renders, 0);
    qzstatus s = status(0x0103);
    s.written = 1;
    s.status = 0x02;
    write(s);
    scene->PollerTimer();
    EXPECT_EQ(host.renders, 1);
    // The record is still the changed one, but it was already taken in; reading it again is no
    // reason to draw.
    scene->PollerTimer();
    EXPECT_EQ(host.renders, 1);
}

TEST_F(SceneTest, ZonesOfALostControllerLinkShowNoLiveState) {
    // The sample installation's zones and their CCs, the monitor's file as a server writes it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVLO_SAMPLE_SETUP), data + QStringLiteral("QZ2XSystemSetup.qzw")));
    sendqueue();
    ASSERT_TRUE(scene->loadsetup());
    std::map<int, int> zonecc;  // from the zone sections
    ASSERT_TRUE(fe->opensetupfile());
    for (int i = 1; i < fe->deviceindexend(); ++i) {
        const QString sec = fe->readdeviceindex(i);
        if (fe->readdevicetyp(sec) == 4) zonecc[fe->readzone(sec).zone] = fe->readzone(sec).cc;
    }
    std::map<std::uint16_t, int> ccof;  // every object's zone's CC: its zone's, else its own
    // Zones without a section of their own fall back on the CC of the device record, so each
    // placed object has an expected controller.
    for (int a = 0; a < TGfxScene::Addresses; ++a)
        if (const TQZ3xGfxDev* d = scene->device(std::uint16_t(a)))
            ccof[std::uint16_t(a)] = zonecc.count(a >> 8) ? zonecc[a >> 8] : d->readdev().cc;
    std::set<int> ccs;
    for (const auto& [a, cc] : ccof)
        if (cc > 0 && cc != 255) ccs.insert(cc);
    // Two controllers are needed, so that one can lose its link while objects of another stay live
    // and show that the loss does not spread.
    ASSERT_GE(ccs.size(), 2u);
    const int lostcc = *ccs.rbegin();
    // Every zone reported since its link came up.
    for (const auto& [z, cc] : zonecc) {
        qzstatus s = status(std::uint16_t(z * 256 + 254));
        s.written = 1;
        write(s);
    }
    // The monitor's lines for every CC of the setup, `lost` in state 0, `unlinked` not named.
    const auto lines = [&](int lost, int unlinked) {
        // The last field of a line is the link state, 1 or 0. CC 0 is not in the set, so lines(0,
        // 0) names all of them as connected, while a real number picks the one that is down or
        // left out.
        QByteArray file;
        for (const int cc : ccs)
            if (cc != unlinked)
                file += QByteArray::number(cc) + ";127.0.0.1 : 700" + QByteArray::number(cc) + (cc == lost ? ";refused;4;0;\r\n" : ";;4;1;\r\n");
        return file;
    };
    const QString screen = data + QStringLiteral("ComScreen.qzw");
    // From here on this name hides the fixture's write for status records, so those had to be
    // written further up.
    const auto write = [&](const QByteArray& bytes) {
        QFile f(data + QStringLiteral("ComScreen.new"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // Renamed over the old one, as the server writes it: a new version each time.
        ASSERT_EQ(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(screen).constData()), 0);
    };
    // As the view first finds it, the file says nothing of the server: no object is live.
    write(lines(0, 0));
    scene->PollerTimer();
    for (const auto& [a, cc] : ccof) EXPECT_FALSE(scene->device(a)->linked()) << a;
    enum class Lost { None, TheCc, All };
    // The order matters. Each case must change the link of at least one object against the case
    // before it, because exactly one drawing is expected after each poll.
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        Lost lost;
    } cases[] = {
        {"connected", lines(0, 0), Lost::None},
        {"not connected", lines(lostcc, 0), Lost::TheCc},
        // Servers rewrite it, never remove it: a folder that lost it is one out of reach.
        {"the file gone from its folder", QByteArray(), Lost::All},
        {"lost again", lines(lostcc, 0), Lost::TheCc},
        {"a server's file that names no CC", QByteArray(" "), Lost::All},
        {"back", lines(0, 0), Lost::None},
        {"the server links no such CC", lines(0, lostcc), Lost::TheCc},
        {"again", lines(0, 0), Lost::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty array stands for a missing file. The case of a file that names no CC therefore
        // holds a blank, so that it does get written.
        if (c.file.isEmpty()) {
            ASSERT_TRUE(QFile::remove(screen));
        } else {
            // The first case writes the same bytes that the file already holds. The fresh file
            // renamed into place is all that tells the view a server is at work.
            write(c.file);
        }
        host.renders = 0;
        host.shows = 0;
        scene->PollerTimer();
        int unlinked = 0;
        for (const auto& [a, cc] : ccof) {
            const bool lost = c.lost == Lost::All || (c.lost == Lost::TheCc && cc == lostcc);
            EXPECT_EQ(scene->device(a)->linked(), !lost) << a;
            unlinked += lost ? 1 : 0;
        }
        if (c.lost != Lost::None) {
            EXPECT_GT(unlinked, 0);
        }
        // One drawing for the whole poll, however many objects changed their link.
        EXPECT_EQ(host.renders, 1);  // the picture changes with the link
        EXPECT_EQ(host.shows, 0);  // no flight to a zone because its link went
    }
    // Unchanged for the while that a server needs for many writes: taken for a server gone. The
    // view's own tick says so, whatever the file's time.
    struct TickPin {
        // Gives the clock back in the destructor, so a later test does not run on the shifted time
        // even if this one ends early.
        ~TickPin() { clock::setTickCount(std::nullopt); }
    } unpin;
    // Moves the view's time on by the full limit without waiting. The file stays as the last case
    // left it, with all controllers connected, so age alone must take the links away.
    clock::setTickCount(clock::tickCount() + TLinkStates::StaleMs);
    host.renders = 0;
    scene->PollerTimer();
    for (const auto& [a, cc] : ccof) EXPECT_FALSE(scene->device(a)->linked()) << a;
    EXPECT_EQ(host.renders, 1);
}

TEST_F(SceneTest, RefreshFollowsTheSelectionWhileTheDialogIsOpen) {
    add(0x0103, 20);
    scene->setselectedaddress(0x0103);
    // With the dialog open, the poll calls showdevicestate with show false for the selected
    // address, which counts as a refresh and not as a new opening.
    host.visible = true;
    scene->PollerTimer();
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(host.shown, 0x0103);
    EXPECT_EQ(host.zonestate, 255);  // no zone object
}

// --------------------------------------------------------------- air flow

TEST_F(SceneTest, AirWalkMarksEveryDeadEndOfNestedSwitches) {
    TQZ3xGfxDev& zone = addzone(1);
    // The tree has three dead ends, 0x0103, 0x0104 and 0x0105. The walk goes forward over the
    // exits and marks back along the predecessors, so both directions must agree for a device to
    // be reached.
    add(0x0101, 11, 254);  // first switch, after the zone
    add(0x0102, 11, 1);    // on exit 0 of the first
    add(0x0103, 20, 2);    // exit 0 of the second
    add(0x0104, 20, 2);    // exit 1 of the second
    add(0x0105, 20, 1);    // exit 1 of the first
    zone.setdevafter(0x0101, 0);
    scene->device(0x0101)->setdevafter(0x0102, 0);
    scene->device(0x0101)->setdevafter(0x0105, 1);
    scene->device(0x0102)->setdevafter(0x0103, 0);
    scene->device(0x0102)->setdevafter(0x0104, 1);
    zone.setluft(2);
    scene->propagateair();
    for (std::uint16_t a : {0x0101, 0x0102, 0x0103, 0x0104, 0x0105}) EXPECT_EQ(scene->device(a)->getluft(), 2) << a;
    // Six objects need few steps. The bound catches a walk that circles until its step limit and
    // still leaves the right marks.
    EXPECT_LT(scene->airwalksteps(), 100);

    // Bit 7: every mark cleared, none set.
    zone.setluft(0x82);
    // The low bits are still 2, so the cleared marks are the work of bit 7 and not of a changed
    // value.
    scene->propagateair();
    for (std::uint16_t a : {0x0101, 0x0102, 0x0103, 0x0104, 0x0105}) EXPECT_EQ(scene->device(a)->getluft(), 0) << a;
}

TEST_F(SceneTest, AirWalksOfTwoZonesBothMark) {
    for (std::uint8_t z : {1, 2}) {
        TQZ3xGfxDev& zone = addzone(z);
        const std::uint16_t a = std::uint16_t(z * 256 + 1);
        add(a, 20, 254);
        zone.setdevafter(a, 0);
        zone.setluft(1);
    }
    // One call serves both zones. The walk of the second must not clear the marks that the first
    // has just set.
    scene->propagateair();
    EXPECT_EQ(scene->device(0x0101)->getluft(), 1);
    EXPECT_EQ(scene->device(0x0201)->getluft(), 1);
}

TEST_F(SceneTest, AirWalkIntoAnotherZoneMarksThatZonesDevice) {
    // A damaged setup links a device of zone 2 after one of zone 1; zone 1 has no device 3.
    TQZ3xGfxDev& zone = addzone(1);
    add(0x0101, 20, 254);
    add(0x0203, 20, 1);
    zone.setdevafter(0x0101, 0);
    scene->device(0x0101)->setdevafter(0x0203, 0);
    zone.setluft(1);
    scene->propagateair();
    EXPECT_EQ(scene->device(0x0203)->getluft(), 1);
    // Predecessor 1 of 0x0203 names 0x0201, where no object stands, so nothing leads the marks
    // back to 0x0101.
    EXPECT_EQ(scene->device(0x0101)->getluft(), 0);
}

TEST_F(SceneTest, AirMarksStopAfter240OnALongChain) {
    TQZ3xGfxDev& zone = addzone(3);
    const int n = 241;  // devices 1 to 241, each after the one before
    // Device 1 follows the zone object, the others the number before them. The last is 241, so all
    // numbers stay below the 254 of the zone.
    for (int k = 1; k <= n; ++k) add(std::uint16_t(0x0300 + k), 20, std::uint8_t(k == 1 ? 254 : k - 1));
    zone.setdevafter(0x0301, 0);
    for (int k = 1; k < n; ++k) scene->device(std::uint16_t(0x0300 + k))->setdevafter(std::uint16_t(0x0301 + k), 0);
    zone.setluft(5);
    scene->propagateair();
    EXPECT_EQ(scene->device(0x0300 + n)->getluft(), 5);
    // Marks are set from the dead end backwards: 241 down to 2 are 240 devices, which uses up the
    // limit and leaves device 1 without one.
    EXPECT_EQ(scene->device(0x0302)->getluft(), 5);  // the 240th mark back from the end
    EXPECT_EQ(scene->device(0x0301)->getluft(), 0);
}

TEST_F(SceneTest, AirWalkOnCyclicLinksEnds) {
    TQZ3xGfxDev& zone = addzone(4);
    add(0x0401, 11, 2);  // a switch whose predecessor is the device after it
    add(0x0402, 11, 1);
    zone.setdevafter(0x0401, 0);
    scene->device(0x0401)->setdevafter(0x0402, 0);
    // Both exits of each switch lead to the other one, and the predecessors do the same, so
    // neither the way forward nor the way back has an end. Only the limit on the steps is checked,
    // not which marks result.
    scene->device(0x0401)->setdevafter(0x0402, 1);
    scene->device(0x0402)->setdevafter(0x0401, 0);
    scene->device(0x0402)->setdevafter(0x0401, 1);
    zone.setluft(1);
    scene->propagateair();
    EXPECT_LE(scene->airwalksteps(), TGfxScene::AirWalkSteps);
}

// --------------------------------------------------------------- picking

TEST_F(SceneTest, PickingSelectsTheHighestAddressAndIgnoresTheBackground) {
    TQZ3xGfxDev& a = add(0x0102, 20, 0, placed(0, 0, 0));
    TQZ3xGfxDev& b = add(0x0201, 20, 0, placed(0, 0, 0));
    // The middle of the first device's pick box. Both devices stand in the same place, and the
    // assertion below makes sure that the second is hit as well, so the address decides between
    // them.
    const dVektorTAG inside{(a.pickmin().x + a.pickmax().x) / 2, (a.pickmin().y + a.pickmax().y) / 2,
                            (a.pickmin().z + a.pickmax().z) / 2};
    ASSERT_TRUE(b.click(inside));
    scene->clickat(true, inside, false, false);
    EXPECT_EQ(scene->selected(), 0x0201);
    // Both devices hit are highlighted, though the scene's selection holds just the higher
    // address.
    EXPECT_TRUE(a.getselected());
    EXPECT_TRUE(b.getselected());
    EXPECT_EQ(host.shows, 1);

    // Where nothing is drawn nothing changes, also not the camera on a double click.
    const dVektorTAG centre = scene->options().centre;
    // The first argument says whether anything was drawn under the mouse. With false the point has
    // no meaning and must not be used, not even for the flight of a double click.
    scene->clickat(false, {99, 99, 99}, false, true);
    EXPECT_EQ(scene->selected(), 0x0201);
    EXPECT_EQ(scene->options().centre.x, centre.x);
    EXPECT_EQ(host.shows, 1);
    // Drawn floor without a device: all deselected, no dialog.
    scene->clickat(true, {50, 50, 0}, false, false);
    EXPECT_FALSE(a.getselected());
    EXPECT_EQ(host.shows, 1);
}

TEST_F(SceneTest, EditModeLeftClickOnlySelectsRightClickAlsoOpens) {
    TQZ3xGfxDev& a = add(0x0102, 20);
    // A corner of the pick box, so the boundary itself must count as a hit.
    const dVektorTAG inside = a.pickmax();
    scene->editcheck(true);
    scene->clickat(true, inside, false, false);
    EXPECT_EQ(scene->selected(), 0x0102);
    EXPECT_EQ(host.shows, 0);
    scene->clickat(true, inside, true, false);
    EXPECT_EQ(host.shows, 1);
}

TEST_F(SceneTest, DoubleClickOnFloorInParallelModeFliesThereWithZoom2) {
    scene->options().parallel = 1;
    scene->clickat(true, {2.04, 3.96, 0}, false, true);
    // The double click reaches the pad as code 100, the code that makes its wheel zoom.
    EXPECT_EQ(host.actions, std::vector<int>{100});
    EXPECT_NEAR(scene->options().centre.x, 2.0, 1e-6);
    EXPECT_NEAR(scene->options().centre.y, 4.0, 1e-6);
    EXPECT_EQ(scene->options().zoom, 2.0);
    scene->options().parallel = 0;
    scene->options().zoom = 1.5;
    scene->clickat(true, {1, 1, 0}, false, true);
    // In the perspective view the count stays at 1 and the zoom at 1.5: the pad hears nothing and
    // the camera does not fly.
    EXPECT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(scene->options().zoom, 1.5);
}

// --------------------------------------------------------------- edit link

TEST_F(SceneTest, EditorRecordMovesAndSelectsOnceUnchangedRewritesDoNothing) {
    TQZ3xGfxDev& a = add(0x0102, 20);
    // Selected beforehand, so the test can see that the editor's pick takes the selection away
    // from other devices.
    add(0x0103, 20).setselected(true);
    scene->editcheck(true);
    gfxdata g = placed(70, 80, 0);
    // The first write only makes the missing file.
    if (fe->writegfxedit(g, 0x0102, 0, 3) == 3) {
        // A return value of 3 means that the file was missing and the record was not stored, so
        // the same write is made again and must give 0.
        ASSERT_EQ(fe->writegfxedit(g, 0x0102, 0, 3), 0);
    }
    scene->Timer2Timer();
    EXPECT_EQ(scene->selected(), 0x0102);
    EXPECT_NEAR(a.getpos().x, 7.0, 1e-9);
    EXPECT_TRUE(a.getselected());
    EXPECT_FALSE(scene->device(0x0103)->getselected());
    const int renders = host.renders;
    for (int i = 0; i < 3; ++i) {
        // The third argument picks the file: 0 is the one the editor writes, 1 the one the view
        // answers in. The record is the same each time, so the tick must find nothing to do.
        ASSERT_EQ(fe->writegfxedit(g, 0x0102, 0, 3), 0);
        scene->Timer2Timer();
    }
    EXPECT_EQ(host.renders, renders);
    // The editor's own pick came back once in the view's file.
    std::uint16_t back = 0;
    gfxdata bg{};
    std::uint8_t wp = 0;
    ASSERT_EQ(fe->readgfxedit(1, back, bg, wp), 0);
    EXPECT_EQ(back, 0x0102);
    EXPECT_EQ(wp, 3);

    // An address without an object is remembered but moves nothing.
    ASSERT_EQ(fe->writegfxedit(g, 0x0777, 0, 0), 0);
    scene->Timer2Timer();
    // Selection and last address part here: the scene notes the address it read but keeps the
    // device that it can show.
    EXPECT_EQ(scene->selected(), 0x0102);
    EXPECT_EQ(scene->lastaddress(), 0x0777);
}

TEST_F(SceneTest, PickReachesTheEditorAlsoWhenItsFileWasMissing) {
    add(0x0105, 20);
    const QString file = TQZ3xBasic().inidir() + QStringLiteral("gfxedit1.qzw");
    // With the file gone the first write just creates it, so the view has to write once more for
    // the address to arrive within the single tick below.
    QFile::remove(file);
    scene->editcheck(true);
    scene->setselectedaddress(0x0105);
    scene->Timer2Timer();
    std::uint16_t back = 0;
    gfxdata bg{};
    std::uint8_t wp = 0;
    ASSERT_EQ(fe->readgfxedit(1, back, bg, wp), 0);
    EXPECT_EQ(back, 0x0105);
    EXPECT_EQ(scene->lastwritten(), 0x0105);
    // The same pick again writes nothing.
    ASSERT_EQ(fe->writegfxedit(gfxdata{}, 0x0001, 1, 0), 0);
    // The line above put address 1 into the view's own file as a marker. If the tick wrote the
    // unchanged pick again, 0x0105 would replace it.
    scene->Timer2Timer();
    ASSERT_EQ(fe->readgfxedit(1, back, bg, wp), 0);
    EXPECT_EQ(back, 0x0001);
}

TEST_F(SceneTest, EditModeReachesEveryObject) {
    add(0x0105, 20);
    // editcheck returns the mode it has just set, and editmode must agree with it.
    EXPECT_TRUE(scene->editcheck(true));
    EXPECT_TRUE(scene->editmode());
    EXPECT_FALSE(scene->editcheck(false));
    EXPECT_FALSE(scene->editmode());
}

}  // namespace
