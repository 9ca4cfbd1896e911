// Once end to end: Kavlo3x as its own process on a demo installation, linked to a fake controller
// that plays the scripted transports and one transport of status 18 that stays open; the station
// panel in this process on the demo's folders. The rows come into both grids through the panel's
// history copy and scan thread; the column-22 button of the open transport brings command 29 to
// the controller; the confirm button of a closed one makes Kavlo3x log the local command 155, its
// event scan append the confirmed record, and the panel show the ticked box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <chrono>
#include <set>

#include "platform/ui/Grid.h"
#include "shared/QZ30PassWord.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20Language.h"
#include "stationpanel/QZ20QZFE.h"
#include "stationpanel/QZ20Setup.h"
#include "stationpanel/StationPanel20Alert.h"
#include "stationpanel/StationPanel20Main.h"
#include "stationpanel/StationPanel20Options.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

using kavlo::transport;
using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;
namespace panel = kavlo::panel;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kOpenTan = 0x04000299;
constexpr std::uint32_t kLeadTan = 0x04000298;
constexpr std::uint32_t kOpenOrigin = 0x0A0101;

int rowoftan(kavlo::ui::Grid* g, std::uint32_t tan) {
    const QString text = QStringLiteral("%1").arg(tan, 8, 16, QLatin1Char('0')).toUpper();
    for (int r = 1; r < g->rowCount(); ++r)
        if (g->cell(1, r) == text) return r;
    return -1;
}

}  // namespace

TEST(PanelEndToEnd, RowsCommandsAndConfirmationWithTheRunningProgram) {
    FakeController::Config cfg;
    cfg.zones = kavlo::testing::scriptedTransportZones();
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    const kavlo::testing::DemoEnvironment env(d);

    kavlo::testing::RunningKavlo3x kavlo3x(d);
    QString why;
    const auto started = kavlo3x.start(fake, why);
    if (started == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ASSERT_EQ(started, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();

    // The panel's options: the source and destination of the first script (an arrival) and the
    // source of the open transport are the station's, so that its rows fit the grids.
    const auto scripts = kavlo::testing::allScriptedTransports();
    const transport& arrival = scripts.front().records.front().rec;
    ASSERT_EQ(arrival.tan, 0x03000101u);
    const std::set<std::uint32_t> dests{kOpenOrigin, std::uint32_t(arrival.origin), std::uint32_t(arrival.dest1)};
    {
        panel::TFormIni ini;
        const QString local = d.publicFolder + QStringLiteral("Quorvel/Kavlo2x/");
        ASSERT_TRUE(QDir().mkpath(local));
        ini.loadfile(local + QStringLiteral("Vodor2A.ini"));
        ini.writestring(QStringLiteral("Program"), QStringLiteral("Datafolder"), d.dataFolder);
        ini.writestring(QStringLiteral("Program"), QStringLiteral("Statname"), QStringLiteral("Lab"));
        ini.writebool(QStringLiteral("Program"), QStringLiteral("ExtConfirm"), true);
        int i = 0;
        for (const std::uint32_t n : dests)
            ini.writehex(QStringLiteral("Destinations"), QStringLiteral("dest") + QString::number(i++), std::int32_t(n));
        ini.writehex(QStringLiteral("Destinations"), QStringLiteral("dest") + QString::number(i), -1);
        ini.updatefile();
    }

    const QString history = d.dataFolder + QStringLiteral("JobHist20.qzw");
    const auto hastan = [&](std::uint32_t tan, std::uint16_t flags) {
        for (const transport& r : kavlo::testing::readTransportFile(history))
            if (r.tan == tan && (r.flags & flags) == flags) return true;
        return false;
    };
    // The history's first record (own offset 0) is never listed; a transport of no concern to
    // the station takes it, as on any installation that has run for a while.
    kavlo::testing::FdatFields lead;
    lead.tan = kLeadTan;
    lead.origin = 0x0C0303;
    lead.dest1 = 0x0D0404;
    lead.lsdev = 0x05;
    ASSERT_TRUE(fake.send(kavlo::testing::dataMessage(4, lead)));
    ASSERT_TRUE(waitUntil([&] { return hastan(kLeadTan, 0); }, 60s));

    for (const auto& s : scripts)
        for (const auto& m : s.messages) ASSERT_TRUE(fake.send(m));
    kavlo::testing::FdatFields open;
    open.tan = kOpenTan;
    open.fahrttyp = 18;
    open.origin = kOpenOrigin;
    open.dest1 = 0x0B0202;
    open.lsdev = 0x05;
    ASSERT_TRUE(fake.send(kavlo::testing::dataMessage(4, open)));
    ASSERT_TRUE(waitUntil([&] { return hastan(kOpenTan, 0) && hastan(0x03000101, 0x05); }, 60s));

    // The panel, as its program makes it.
    panel::TFormIni formini;
    panel::FormIni = &formini;
    kavlo::TPasswordDlg pw;
    kavlo::PasswordDlg = &pw;
    panel::TPanelOptions opts(formini);
    auto main = std::make_unique<panel::TMain>();
    panel::TQZFE qzfe(formini);
    panel::QZFE = &qzfe;
    panel::TSetup setup(qzfe);
    panel::Setup = &setup;
    panel::TAlert alert(main.get());
    panel::Alert = &alert;
    struct Clear {
        ~Clear() {
            panel::Alert = nullptr;
            panel::Setup = nullptr;
            panel::QZFE = nullptr;
            panel::FormIni = nullptr;
            kavlo::PasswordDlg = nullptr;
        }
    } clear;
    panel::TMain::Links links;
    links.options = &opts;
    main->setlinks(links);
    main->resize(1600, 900);
    main->show();

    kavlo::ui::Grid* send = main->AdvStringGrid1;
    kavlo::ui::Grid* arrived = main->AdvStringGrid2;
    ASSERT_TRUE(waitUntil([&] { return rowoftan(send, kOpenTan) > 0 && rowoftan(send, 0x03000101) > 0; }, 60s))
        << "send rows: " << send->cell(1, send->rowCount() - 1).toStdString();
    EXPECT_TRUE(waitUntil([&] { return rowoftan(arrived, 0x03000101) > 0; }, 30s));

    // Column 22 of the open status-18 transport: command 29 with 0x80, 0x02 and the TAN.
    const int openrow = rowoftan(send, kOpenTan);
    ASSERT_TRUE(send->hasButton(22, openrow));
    main->AdvStringGrid2ButtonClick(0, 22, openrow);
    const auto got29 = [&] {
        for (const auto& f : fake.observed().framesWithCmd(29)) {
            const auto x = f.data();
            if (x.size() == 6 && x[0] == 0x80 && x[1] == 0x02 && x[2] == 0x04 && x[3] == 0x00 && x[4] == 0x02 &&
                x[5] == 0x99)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(got29, 30s));

    // The confirm button of the closed, arrived transport.
    const int closedrow = rowoftan(send, 0x03000101);
    ASSERT_TRUE(send->hasButton(24, closedrow));
    main->AdvStringGrid2ButtonClick(0, 24, closedrow);
    EXPECT_TRUE(waitUntil([&] { return hastan(0x03000101, 0x11); }, 60s));
    const QImage ticked = main->picture(1).toImage();
    EXPECT_TRUE(waitUntil(
        [&] {
            const int r = rowoftan(send, 0x03000101);
            return r > 0 && send->hasButton(24, r) && send->cellImage(24, r).toImage() == ticked;
        },
        30s));

    main->close();
    EXPECT_TRUE(main->scan()->finished());
    main.reset();
    EXPECT_TRUE(kavlo3x.stop());
}
