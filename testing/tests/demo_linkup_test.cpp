// The demo's controllers as the control centre meets them at a start and after a controller was
// switched off and on: the real Kavlo3x on a demo installation with the two kavlo_fake_controller
// programs that the run command starts. Every zone and every device of the sample installation is in
// the status files long before a round of the demo's traffic has reported anything, and a
// controller that comes back reports its zones and devices again.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

using namespace std::chrono_literals;
using kavlo::testing::waitUntil;

namespace {

// A kavlo_fake_controller playing the demo's traffic as the run command starts it; what it prints
// is collected.
class DemoController {
public:
    explicit DemoController(const QStringList& args) {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_controller"),
                  QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--play-demo")} + args);
    }
    ~DemoController() {
        if (m_p.state() == QProcess::NotRunning) return;
        m_p.terminate();
        if (!m_p.waitForFinished(20000)) m_p.kill();
        m_p.waitForFinished(20000);
    }
    // The port it listens on, once it says.
    std::uint16_t port() {
        if (!printed("listening 127.0.0.1 ", 20s)) return 0;
        const qsizetype at = m_out.indexOf("listening 127.0.0.1 ") + 20;
        return static_cast<std::uint16_t>(m_out.mid(at, m_out.indexOf('\n', at) - at).toUInt());
    }
    // Whether `text` has been printed (from byte `from` on), waiting up to `timeout`.
    bool printed(const QByteArray& text, std::chrono::milliseconds timeout, qsizetype from = 0) {
        return waitUntil(
            [&] {
                m_p.waitForReadyRead(50);
                m_out += m_p.readAllStandardOutput();
                return m_out.indexOf(text, from) >= 0;
            },
            timeout);
    }
    QByteArray output() {
        m_out += m_p.readAllStandardOutput();
        return m_out;
    }
    bool signal(int sig) { return ::kill(pid_t(m_p.processId()), sig) == 0; }

private:
    QProcess m_p;
    QByteArray m_out;
};

// The records of the status file, by address: byte 2 (written by the decoder) and byte 7 (zone state).
struct StatusRecord {
    bool written = false;
    std::uint8_t zonestate = 0;
};

StatusRecord statusOf(const QString& dataFolder, std::uint16_t address) {
    const QByteArray file = kavlo::testing::readFile(dataFolder + QStringLiteral("QZ20Status.qzw"));
    const qsizetype at = qsizetype(address) * qsizetype(sizeof(kavlo::qzstatus));
    if (file.size() < at + qsizetype(sizeof(kavlo::qzstatus))) return {};
    const auto* r = reinterpret_cast<const std::uint8_t*>(file.constData() + at);
    // A record is its own only when its first field names it.
    if ((r[0] | r[1] << 8) != address) return {};
    return {r[2] != 0, r[7]};
}

std::uint16_t zoneRecord(std::uint8_t zone) { return std::uint16_t(zone << 8 | 254); }

// Senders of the messages with command `cmd` in the message files from `since` on.
std::set<std::uint16_t> sendersSince(const QString& dataFolder, kavlo::TDateTime since, std::uint8_t cmd) {
    kavlo::TQZ3xCAN reader;
    reader.init(dataFolder, 0.0);
    auto m = std::make_unique<kavlo::canmsg3x>();
    std::set<std::uint16_t> out;
    for (int r = reader.readcan3(*m, 2, 0, since); r == 0; r = reader.readcan3(*m, 3))
        if (m->cmd == cmd && m->rxtime >= since) out.insert(m->sender);
    reader.shutdown();
    return out;
}

}  // namespace

TEST(DemoLinkUp, EveryZoneAndDeviceIsReportedWhenALinkComesUpAndAgainAfterASwitchOffAndOn) {
    // The two controllers of the sample installation, as the run command starts them.
    DemoController cc1({QStringLiteral("--cc"), QStringLiteral("1"), QStringLiteral("--zones"), QStringLiteral("1,2")});
    DemoController cc2({QStringLiteral("--cc"), QStringLiteral("2"), QStringLiteral("--zones"), QStringLiteral("3"),
                        QStringLiteral("--stations"), QStringLiteral("3:1,3:2")});
    const std::uint16_t port1 = cc1.port(), port2 = cc2.port();
    ASSERT_NE(port1, 0) << cc1.output().toStdString();
    ASSERT_NE(port2, 0) << cc2.output().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions o;
    o.unattended = true;
    o.secondControllerPort = port2;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), port1, o);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    kavlo::testing::EnvGuard env{"XDG_RUNTIME_DIR"};
    kavlo::testing::EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder);
    ASSERT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs on this machine";

    QProcess kavlo;
    kavlo.setProcessEnvironment(d.programEnvironment());
    kavlo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kavlo.setStandardOutputFile(QProcess::nullDevice());
    kavlo.start(d.program, {});
    ASSERT_TRUE(kavlo.waitForStarted(20000));
    struct Ender {
        QProcess& p;
        ~Ender() {
            p.terminate();
            if (!p.waitForFinished(40000)) p.kill();
            p.waitForFinished(20000);
        }
    } ender{kavlo};

    // Every zone with its state and every device of the installation's three zones: the demo's
    // rounds report only zone 3's S1 and W0, and only after a round of about 90 s.
    const std::vector<std::uint8_t> zones = kavlo::testing::demoTransportZones();
    const std::vector<std::uint16_t> devices = kavlo::testing::demoDevices();
    ASSERT_GE(devices.size(), 15u);
    const auto missing = [&] {
        QString m;
        for (const std::uint8_t z : zones) {
            const StatusRecord r = statusOf(d.dataFolder, zoneRecord(z));
            if (!r.written || r.zonestate != 5) m += QStringLiteral(" zone %1").arg(z);
        }
        for (const std::uint16_t a : devices)
            if (!statusOf(d.dataFolder, a).written) m += QStringLiteral(" %1").arg(a, 4, 16, QLatin1Char('0'));
        return m;
    };
    EXPECT_TRUE(waitUntil([&] { return missing().isEmpty(); }, 60s)) << "missing:" << missing().toStdString();
    // Before any round was played to its end.
    EXPECT_FALSE(cc1.output().contains(" complete\n")) << cc1.output().toStdString();
    EXPECT_FALSE(cc2.output().contains(" complete\n")) << cc2.output().toStdString();

    // CC 2 switched off and on again: once its link is back, zone 3's state and the status of each
    // of its devices are in the message files the status decoder follows.
    ASSERT_TRUE(cc2.signal(SIGUSR1));
    ASSERT_TRUE(cc2.printed("offline\n", 20s));
    const qsizetype off = cc2.output().size();
    const kavlo::TDateTime back = kavlo::clock::now();
    ASSERT_TRUE(cc2.signal(SIGUSR1));
    ASSERT_TRUE(cc2.printed("online\n", 20s, off));
    ASSERT_TRUE(cc2.printed("accepted 2\n", 60s, off)) << cc2.output().toStdString();
    std::vector<std::uint16_t> zone3;
    for (const std::uint16_t a : devices)
        if (a >> 8 == 3) zone3.push_back(a);
    const auto unreported = [&] {
        QString m;
        if (!sendersSince(d.dataFolder, back, 71).count(0x0300)) m += QStringLiteral(" zone 3");
        const std::set<std::uint16_t> reported = sendersSince(d.dataFolder, back, 2);
        for (const std::uint16_t a : zone3)
            if (!reported.count(a)) m += QStringLiteral(" %1").arg(a, 4, 16, QLatin1Char('0'));
        return m;
    };
    EXPECT_TRUE(waitUntil([&] { return unreported().isEmpty(); }, 30s)) << "not reported:" << unreported().toStdString();
    // The records stay written, with the zone's state.
    for (const std::uint16_t a : zone3) EXPECT_TRUE(statusOf(d.dataFolder, a).written) << std::hex << a;
    EXPECT_EQ(statusOf(d.dataFolder, zoneRecord(3)).zonestate, 5);
}
