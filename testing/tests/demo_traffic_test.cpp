// The demo's traffic as the control centre meets it: the frames the fake controller puts on the
// link, decoded by the package's codec and its transport data reader, against the sample
// installation's users and devices; the player's timing; the station panel's part and a demo folder
// made again.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"
#include "testing/TransportScripts.h"

using namespace std::chrono_literals;
using kavlo::canmsg3x;
using kavlo::TDateTime;
using kavlo::transport;
using kavlo::testing::FakeController;
using kavlo::testing::ScriptedTransport;

namespace {

// What the engine takes off the link for `m`: the frame through the codec, as received.
std::unique_ptr<canmsg3x> received(const kavlo::testing::Message& m) {
    const QByteArray wire = FakeController::encode(m);
    auto codec = std::make_unique<kavlo::TQZ3xCAN>();
    auto out = std::make_unique<canmsg3x>();
    EXPECT_EQ(codec->rawcanin(reinterpret_cast<const std::uint8_t*>(wire.constData()), std::size_t(wire.size())), 1);
    EXPECT_EQ(codec->canrecdata(*out), 0);
    return out;
}

std::uint8_t zoneOf(std::uint32_t address) { return std::uint8_t(address >> 8); }

// One transport of a round as the history will hold it: its registration, decoded by the package's
// reader, and when its messages say it starts and ends.
struct Trip {
    transport rec{};
    std::chrono::milliseconds registered{}, ended{-1};
    bool arrived = false;
    std::int16_t result = -1;
    bool closedByZone = false;
    std::uint32_t carrierAtArrival = 0;
};

// The round's transports by TAN, from its timed frames alone.
std::map<std::uint32_t, Trip> tripsOf(const ScriptedTransport& s) {
    std::map<std::uint32_t, Trip> trips;
    std::map<std::uint8_t, bool> zoneDown;
    EXPECT_EQ(s.at.size(), s.messages.size());
    for (std::size_t k = 0; k < s.messages.size() && k < s.at.size(); ++k) {
        if (k > 0) {
            EXPECT_GE(s.at[k], s.at[k - 1]) << "frame " << k;
        }
        const auto m = received(s.messages[k]);
        const std::uint8_t zone = zoneOf(m->sender);
        const auto tanAt = [&](int i) {
            return std::uint32_t(m->data[i]) << 24 | std::uint32_t(m->data[i + 1]) << 16 |
                   std::uint32_t(m->data[i + 2]) << 8 | m->data[i + 3];
        };
        switch (m->cmd) {
            case 200: {
                const transport r = kavlo::TQZ3xFahrt::BlockToFDat(*m);
                if (m->data[0] == '1') {
                    Trip& t = trips[r.tan];
                    t.rec = r;
                    t.registered = s.at[k];
                } else if (m->data[0] == '2') {
                    trips[r.tan].carrierAtArrival = r.cid1;
                }
                break;
            }
            case 165:
                trips[tanAt(0)].arrived = true;
                break;
            case 152:
                if (trips[tanAt(1)].result < 0) trips[tanAt(1)].result = m->data[0];
                break;
            case 151:
                if (trips[tanAt(1)].ended.count() < 0) trips[tanAt(1)].ended = s.at[k];
                break;
            case 71:
                // State 1 closes what runs in the zone.
                if (m->data[0] == 1 && !zoneDown[zone])
                    for (auto& [tan, t] : trips)
                        if (zoneOf(t.rec.lsdev) == zone && t.ended.count() < 0) {
                            t.ended = s.at[k];
                            t.closedByZone = true;
                        }
                zoneDown[zone] = m->data[0] == 1;
                break;
            default:
                break;
        }
    }
    return trips;
}

class DemoTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kavlo::testing::sampleInstallation().writeInto(m_tmp.path()));
        m_fe.init(m_tmp.path(), 1);
        m_setup.loadsetup();
    }
    kavlo::testing::TempDir m_tmp;
    kavlo::TQZFE m_fe;
    kavlo::TSetup m_setup{m_fe};
};

// Every transport runs between two stations of the installation, from its users' numbers to
// theirs, in a carrier, and is seen arriving or ending in an error: the history's name columns show
// names, its start and end stations are devices, its durations are tens of seconds.
TEST_F(DemoTraffic, TransportsRunBetweenTheInstallationsStationsForTensOfSeconds) {
    const TDateTime start = kavlo::encodeDateTime(2026, 12, 17, 9, 30, 0);
    for (const std::uint32_t round : {0u, 1u, kavlo::testing::RoundsWithOwnTans - 1}) {
        SCOPED_TRACE(round);
        const auto trips = tripsOf(kavlo::testing::demoRound(round, start));
        ASSERT_GE(trips.size(), 8u);
        for (const auto& [tan, t] : trips) {
            SCOPED_TRACE(QString::number(tan, 16).toStdString());
            const transport& r = t.rec;
            for (const std::uint32_t number : {r.origin, r.dest1, r.dest2, r.dest3, r.dest1m})
                EXPECT_FALSE(m_setup.getdestname(number).startsWith(QLatin1Char('#'))) << std::hex << number;
            kavlo::qzdevice dev{};
            for (const std::uint16_t address : {r.gsdev, r.gedev, r.lsdev, r.ledev})
                EXPECT_TRUE(m_setup.getdevice(address, dev)) << std::hex << address;
            // The start station's user sent it; the TAN's group is the start station's zone.
            const std::uint16_t sender = m_setup.getuserbydest(r.origin).dev;
            EXPECT_EQ(sender, +r.gsdev);
            EXPECT_EQ(zoneOf(r.gsdev), tan >> 24);
            EXPECT_NE(tan & 0xFFFFFF, 0u);
            EXPECT_NE(+r.cid0, 0u);
            EXPECT_NE(+r.uidsend, 0u);
            // It started the moment before its registration, and ends tens of seconds later.
            const double started = (r.starttime - start) * 86400.0;
            EXPECT_LE(started, t.registered.count() / 1000.0 + 0.001);
            EXPECT_GE(started, t.registered.count() / 1000.0 - 1.001);
            EXPECT_NEAR(started, std::round(started), 0.001);
            ASSERT_GE(t.ended.count(), 0) << "never ends";
            EXPECT_GE(t.ended - t.registered, 10s);
            EXPECT_LE(t.ended - t.registered, 60s);
            EXPECT_EQ(t.arrived, !t.closedByZone && (t.result < 0 || t.result == 84));
        }
    }
}

// Several at a time, and within the first minute a few of each error the history colours: a result
// code, a carrier other than the one sent, a transport closed by its zone's fault.
TEST_F(DemoTraffic, SeveralRunAtOnceAndErrorsComeWithinTheFirstMinute) {
    const auto trips = tripsOf(kavlo::testing::demoRound(0, kavlo::encodeDateTime(2026, 12, 17, 9, 30, 0)));
    std::size_t most = 0;
    for (const auto& [tan, t] : trips) {
        std::size_t running = 0;
        for (const auto& [other, o] : trips) running += o.registered <= t.registered && o.ended > t.registered;
        most = std::max(most, running);
    }
    EXPECT_GE(most, 3u);
    int results = 0, carriers = 0, zones = 0, firstMinute = 0;
    for (const auto& [tan, t] : trips) {
        const bool error = t.result >= 0 || t.closedByZone || (t.carrierAtArrival != 0 && t.carrierAtArrival != t.rec.cid0);
        results += t.result >= 0;
        carriers += t.carrierAtArrival != 0 && t.carrierAtArrival != t.rec.cid0;
        zones += t.closedByZone;
        firstMinute += error && t.ended < 60s;
    }
    EXPECT_GE(results, 1);
    EXPECT_GE(carriers, 1);
    EXPECT_GE(zones, 1);
    EXPECT_GE(firstMinute, 3);
    // Most arrive well.
    EXPECT_GT(int(trips.size()), 2 * (results + carriers + zones));
}

// Rounds in a row and the first rounds of runs started on the same history never share a TAN.
TEST(DemoTrafficTans, RoundsHaveTansOfTheirOwn) {
    std::set<std::uint32_t> seen;
    for (const std::uint32_t round : {0u, 1u, 2u, 1000u, 1001u}) {
        const ScriptedTransport s = kavlo::testing::demoRound(round, kavlo::encodeDateTime(2026, 12, 17, 9, 0, 0));
        for (const auto& e : s.records) {
            const std::uint32_t tan = e.rec.tan;
            EXPECT_TRUE(seen.insert(tan).second) << round << " " << std::hex << tan;
        }
    }
}

// The demo's controllers each play their own zones' part of a round, as the setup puts the zones
// under the CCs (zones 1 and 2 CC 1, zone 3 CC 2): together exactly the whole round, with the same
// TANs and times; and the settings link both CCs.
TEST(DemoTrafficControllers, EachControllerPlaysItsOwnZones) {
    const TDateTime start = kavlo::encodeDateTime(2026, 12, 17, 9, 0, 0);
    const auto key = [](const kavlo::testing::Message& m) {
        return std::make_tuple(m.sender, m.receiver, m.cmd, m.data);
    };
    for (const std::uint32_t round : {0u, 7u}) {
        SCOPED_TRACE(round);
        const ScriptedTransport whole = kavlo::testing::demoRound(round, start);
        std::multiset<std::tuple<std::uint16_t, std::uint16_t, std::uint8_t, std::vector<std::uint8_t>>> all, parts;
        for (const auto& m : whole.messages) all.insert(key(m));
        std::size_t records = 0;
        for (const std::vector<std::uint8_t>& zones : {std::vector<std::uint8_t>{1, 2}, std::vector<std::uint8_t>{3}}) {
            const ScriptedTransport part = kavlo::testing::demoRound(round, start, zones);
            ASSERT_EQ(part.at.size(), part.messages.size());
            EXPECT_TRUE(std::is_sorted(part.at.begin(), part.at.end()));
            for (const auto& m : part.messages) {
                EXPECT_NE(std::find(zones.begin(), zones.end(), std::uint8_t(m.sender >> 8)), zones.end()) << int(m.cmd);
                parts.insert(key(m));
            }
            for (const auto& e : part.records) {
                EXPECT_NE(std::find(zones.begin(), zones.end(), std::uint8_t(e.rec.gsdev >> 8)), zones.end());
                ++records;
            }
            for (const auto& m : kavlo::testing::demoStatusReports(round, zones))
                EXPECT_NE(std::find(zones.begin(), zones.end(), std::uint8_t(m.sender >> 8)), zones.end());
        }
        EXPECT_EQ(parts, all);
        EXPECT_EQ(records, whole.records.size());
        EXPECT_EQ(kavlo::testing::demoStatusReports(round, {1, 2}).size() + kavlo::testing::demoStatusReports(round, {3}).size(),
                  kavlo::testing::demoStatusReports(round).size());
    }
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.secondControllerPort = 7002;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 7001, options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    kavlo::IniFile settings(d.settingsFile);
    EXPECT_EQ(settings.readString(QStringLiteral("CC1"), QStringLiteral("port")), QStringLiteral("7001"));
    EXPECT_EQ(settings.readString(QStringLiteral("CC2"), QStringLiteral("port")), QStringLiteral("7002"));
    EXPECT_EQ(settings.readString(QStringLiteral("CC2"), QStringLiteral("adresse")), QStringLiteral("127.0.0.1"));
}

// The demo panel is Z3 S2's: what it sent and what arrived at it are different transports, and both
// lists fill within a round.
TEST(DemoPanel, ListsOneStationsTransports) {
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.viewer = true;
    options.panel = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    kavlo::IniFile panel(d.panelOptions);
    std::set<std::uint32_t> numbers;
    for (int i = 0; i < 512; ++i) {
        const QString v = panel.readString(QStringLiteral("Destinations"), QStringLiteral("dest") + QString::number(i));
        bool ok = false;
        const auto n = std::uint32_t(v.toLongLong(&ok, 0));
        ASSERT_TRUE(ok) << v.toStdString();
        if (n == 0xFFFFFFFFu) break;
        numbers.insert(n);
    }
    EXPECT_EQ(numbers, std::set<std::uint32_t>{kavlo::testing::DemoPanelNumber});
    EXPECT_EQ(panel.readString(QStringLiteral("Devices"), QStringLiteral("dev0")).toUInt(nullptr, 0) >> 16,
              kavlo::testing::DemoPanelDevice);

    std::set<std::uint32_t> sent, arrived;
    for (const auto& [tan, t] : tripsOf(kavlo::testing::demoRound(0, kavlo::encodeDateTime(2026, 12, 17, 9, 0, 0)))) {
        if (numbers.count(+t.rec.origin)) sent.insert(tan);
        for (const std::uint32_t n : {t.rec.dest1, t.rec.dest2, t.rec.dest3})
            if (numbers.count(n)) arrived.insert(tan);
    }
    EXPECT_GE(sent.size(), 2u);
    EXPECT_GE(arrived.size(), 2u);
    std::vector<std::uint32_t> both;
    std::set_intersection(sent.begin(), sent.end(), arrived.begin(), arrived.end(), std::back_inserter(both));
    EXPECT_TRUE(both.empty());
}

// A demo folder made again keeps what was set in its settings (read back as the programs read them)
// and takes this making's controller; without keepSettings they are written anew.
TEST(DemoFolderAgain, KeepsItsSettingsButTakesTheNewController) {
    struct Case {
        bool keep, viewerAgain;
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " viewer " << c.viewerAgain);
        kavlo::testing::TempDir tmp;
        kavlo::testing::DemoOptions options;
        options.keepSettings = c.keep;
        const auto first = kavlo::testing::makeDemoInstallation(tmp.path(), 4001, options);
        ASSERT_TRUE(first.ok()) << first.error.toStdString();
        // What a person sets in the launcher's settings: another language, the second data folder.
        {
            kavlo::TSettings settings;
            settings.current().dirs.inidir = first.iniFolder;
            ASSERT_TRUE(settings.readsettings());
            settings.current().language = 1;
            settings.current().dirs.datadir = first.otherDataFolder;
            settings.current().headline = QStringLiteral("Labor Nord");
            ASSERT_TRUE(settings.writesettings());
        }
        options.viewer = c.viewerAgain;
        const auto again = kavlo::testing::makeDemoInstallation(tmp.path(), 4002, options);
        ASSERT_TRUE(again.ok()) << again.error.toStdString();

        kavlo::TSettings read;
        read.current().dirs.inidir = again.iniFolder;
        ASSERT_TRUE(read.readsettings());
        const auto& s = read.current();
        const int language = s.language;
        EXPECT_EQ(language == 1, c.keep);
        EXPECT_EQ(s.headline == QStringLiteral("Labor Nord"), c.keep);
        EXPECT_EQ(s.dirs.datadir, c.keep ? first.otherDataFolder : first.dataFolder);
        EXPECT_EQ(again.dataFolder, s.dirs.datadir);
        EXPECT_EQ(again.otherDataFolder, c.keep ? first.dataFolder : first.otherDataFolder);
        EXPECT_TRUE(kavlo::files::fileExists(again.dataFolder + QStringLiteral("QZ2XSystemSetup.qzw")));
        const bool active = s.cc[1].active;
        const int port = s.cc[1].port;
        EXPECT_EQ(active, !c.viewerAgain);
        if (!c.viewerAgain) {
            EXPECT_EQ(port, 4002);
        }
    }
}

// --- the player's timing ---

// A control centre's end of the link that takes whatever comes.
class Sink {
public:
    explicit Sink(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Sink() { ::close(m_fd); }
    bool connected = false;

private:
    int m_fd = -1;
};

// A timed script goes out at its times, not at the player's gap; an untimed one keeps the gap.
TEST(TransportPlayerTiming, TimedScriptsGoOutAtTheirTimes) {
    struct Case {
        std::vector<std::chrono::milliseconds> at;
        std::vector<std::chrono::milliseconds> least;  // after the first frame
    } cases[] = {
        {{0ms, 600ms, 650ms, 1200ms}, {600ms, 650ms, 1200ms}},
        {{}, {100ms, 200ms, 300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.size());
        FakeController::Config config;
        config.record = false;
        FakeController fake(config);
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> sent;
        fake.setObserver([&](const FakeController::Event& e) {
            if (e.kind != FakeController::Event::Kind::Sent) return;
            std::lock_guard lock(mutex);
            sent.push_back(std::chrono::steady_clock::now());
        });
        ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
        Sink sink(fake.port());
        ASSERT_TRUE(sink.connected);
        ASSERT_TRUE(fake.waitForConnection(30s));

        kavlo::testing::TransportPlayer::Options o;
        o.rounds = 1;
        o.gap = 100ms;
        o.pause = 0ms;
        o.scripts = [&c](std::uint32_t, TDateTime) {
            ScriptedTransport s;
            s.name = QStringLiteral("timed");
            for (int k = 0; k < 4; ++k) s.messages.push_back(kavlo::testing::zoneStateMessage(3, std::uint8_t(5 + k)));
            s.at = c.at;
            return std::vector<ScriptedTransport>{s};
        };
        kavlo::testing::TransportPlayer player(fake, o);
        // The player hands each frame to the fake's sender at its time; a frame the sender sends
        // late on a busy machine brings the next ones closer to it, never earlier than planned.
        const auto started = std::chrono::steady_clock::now();
        player.start();
        ASSERT_TRUE(kavlo::testing::waitUntil([&] { return player.finished(); }, 30s));
        player.stop();
        ASSERT_EQ(player.played().size(), 1u);
        EXPECT_TRUE(player.played()[0].complete);
        std::lock_guard lock(mutex);
        ASSERT_EQ(sent.size(), 4u);
        for (std::size_t k = 1; k < sent.size(); ++k)
            EXPECT_GE(sent[k] - started, c.least[k - 1] - 20ms) << "frame " << k;
    }
}

}  // namespace
