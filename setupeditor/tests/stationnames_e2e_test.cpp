// Once end to end: Kavlo3x as its own process in server role on a demo installation, linked to a
// fake controller whose zone 3 plays V5/V6 stations; the station-name dialog in this process on
// the demo's data folder. The stations report their firmware, CAN scan 2 records it, the dialog
// picks them, and the name blocks go through the send queue and the engine to each station, whose
// acknowledgements come back through the CAN3 files. A silent and a refusing station cost one
// "Block-Send-Timeout" each; the stations after them are served.

#include <gtest/gtest.h>

#include <QDir>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstring>

#include "setupeditor/QZ30BlockTrans.h"
#include "setupeditor/SetupEd30ProgStatNames.h"
#include "setupeditor/SetupEd30StationNames.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using kavlo::testing::FakeController;
using kavlo::testing::FakeStation;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

TEST(StationNamesEndToEnd, NamesReachTheStationsThroughTheEngine) {
    FakeController::Config cfg;
    cfg.zones = {3};
    cfg.record = true;
    cfg.stations = {FakeStation{3, 1, 0x060100}, FakeStation{3, 2, 0x060200, FakeStation::Answer::Silent},
                    FakeStation{3, 5, 0x051100, FakeStation::Answer::Refuse}, FakeStation{3, 6, 0x06FFFF}};
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    // Two more stations in the laboratory's zone.
    auto setupfile = kavlo::testing::sampleInstallation();
    setupfile.addStation(2, 3, 5, 30);
    setupfile.addStation(2, 3, 6, 30);
    ASSERT_TRUE(setupfile.writeInto(d.dataFolder));

    const kavlo::testing::DemoEnvironment env(d);

    kavlo::testing::RunningKavlo3x kavlo3x(d);
    QString why;
    const auto started = kavlo3x.start(fake, why);
    if (started == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ASSERT_EQ(started, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();

    TLanguage::setdir(kavlo::testing::programDir());
    TLanguage::loadtexts(0);
    TQZFE fe;
    fe.init(d.dataFolder, 1);
    ASSERT_TRUE(fe.opensetupfile());
    TSetup setup(fe);
    setup.loadusers();
    TBlockTrans transfer(&fe);
    QZFE = &fe;
    kavlo::Setup = &setup;
    BlockTrans = &transfer;
    struct Clear {
        ~Clear() {
            QZFE = nullptr;
            kavlo::Setup = nullptr;
            BlockTrans = nullptr;
            TLanguage::reset();
        }
    } clear;

    // CAN scan 2 starts at the newest message and keeps records only of zones it has seen
    // announced: the controller announces again and the stations repeat their versions until the
    // records show them.
    const auto versions = [&] {
        for (const std::uint16_t a : {0x0301, 0x0302, 0x0305, 0x0306}) {
            qzstatus2 s{};
            s.index = a;
            if (fe.readstatus2(s) != 0 || (s.version & 0xFFFFFF) == 0) return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            fake.announce();
            fake.reportVersions();
            return waitUntil(versions, 2s);
        },
        60s));

    TProgStatNames dialog;
    dialog.FormActivate();
    dialog.Button1Click();
    EXPECT_EQ(dialog.Button1->text(), QStringLiteral("cancel"));
    ASSERT_EQ(dialog.run().stations().size(), 4u);
    EXPECT_TRUE(waitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            return !dialog.run().running();
        },
        120s));
    const QStringList log = dialog.Memo1->toPlainText().split(u'\n');
    EXPECT_EQ(log.last(), QStringLiteral("Transfer complete")) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("  Block-Send-Timeout")).size(), 2) << log.join(u'\n').toStdString();
    EXPECT_EQ(dialog.Button1->text(), TLanguage::gettext(806));
    EXPECT_FALSE(dialog.Timer1->isActive());
    dialog.show();
    dialog.grab().toImage().save(QDir::tempPath() + QStringLiteral("/setupeditor-stationnames.png"));

    // Each served station holds the whole name table; the others none.
    ASSERT_EQ(dialog.run().blocksperstation(), 1);
    const auto blocks = fake.observed().blocks;
    std::vector<std::uint16_t> served;
    for (const auto& b : blocks) {
        served.push_back(b.address);
        EXPECT_TRUE(b.sumMatched);
        EXPECT_EQ(b.kind, 0x80);
        ASSERT_EQ(b.payload.size(), 251u);
        const int station = b.address == 0x0301 ? 0 : 3;
        const transblock expected = dialog.run().makeblock(station, 0);
        EXPECT_EQ(0, std::memcmp(b.payload.data(), expected.payload, 251));
    }
    EXPECT_EQ(served, (std::vector<std::uint16_t>{0x0301, 0x0306}));
    ASSERT_FALSE(blocks.empty());
    // The sample's eleven named plain destinations, in table order.
    EXPECT_EQ(dialog.run().names().size(), 11u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(blocks[0].payload.data()) + 4 + 3, 7), QByteArray("Empfang"));

    EXPECT_TRUE(kavlo3x.stop());
}

}  // namespace
