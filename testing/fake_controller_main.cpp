// kavlo_fake_controller: a stand-in controller on loopback for the demo and for trying the control
// centre on a desk. Prints what it receives, one line per event; runs a script from a file or from
// standard input (see FakeControllerScript for the commands), or plays the scripted transports to
// the connected control centre again and again (--play-transports, the tests' patterns; --play-demo,
// the sample installation's traffic) until it is stopped.

#include <algorithm>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

#include "testing/FakeController.h"
#include "testing/TransportScripts.h"

using kavlo::testing::FakeController;
using kavlo::testing::FakeControllerScript;
using kavlo::testing::TransportPlayer;

namespace {

std::mutex g_out;

void say(const QString& line) {
    std::lock_guard lock(g_out);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString hex(const std::vector<std::uint8_t>& bytes) {
    QString s;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) s += QLatin1Char(' ');
        s += QStringLiteral("%1").arg(bytes[k], 2, 16, QLatin1Char('0'));
    }
    return s;
}

QString describe(const kavlo::testing::ReceivedFrame& f) {
    return QStringLiteral(
               "result %1 len %2 cmd %3 sender 0x%4 receiver 0x%5 class %6 num %7 flags 0x%8 data %9")
        .arg(f.result)
        .arg(f.len())
        .arg(f.cmd())
        .arg(f.sender(), 4, 16, QLatin1Char('0'))
        .arg(f.receiver(), 4, 16, QLatin1Char('0'))
        .arg(f.chclass())
        .arg(f.chnum())
        .arg(f.flags(), 2, 16, QLatin1Char('0'))
        .arg(hex(f.data()));
}

void printEvent(const FakeController::Event& e) {
    using K = FakeController::Event::Kind;
    switch (e.kind) {
        case K::Accepted:
            say(QStringLiteral("accepted %1").arg(e.connection));
            break;
        case K::Closed:
            say(QStringLiteral("closed %1").arg(e.connection));
            break;
        case K::Dropped:
            say(QStringLiteral("dropped %1").arg(e.connection));
            break;
        case K::Ack:
            say(QStringLiteral("ack %1").arg(e.connection));
            break;
        case K::Sent:
            say(QStringLiteral("sent %1 %2").arg(e.connection).arg(e.bytes));
            break;
        case K::Frame:
            say(QStringLiteral("frame %1 #%2 ").arg(e.connection).arg(e.frame->order) + describe(*e.frame));
            break;
        case K::Datagram: {
            QString line = QStringLiteral("datagram #%1 from %2:%3%4%5")
                               .arg(e.datagram->order)
                               .arg(e.datagram->sourceAddress)
                               .arg(e.datagram->sourcePort)
                               .arg(e.datagram->toBroadcast ? QStringLiteral(" broadcast") : QString())
                               .arg(e.datagram->isWakeUp() ? QStringLiteral(" wakeup") : QString());
            for (const auto& f : e.datagram->frames) line += QStringLiteral(" | ") + describe(f);
            say(line);
            break;
        }
    }
}

void usage() {
    std::fputs(
        "usage: kavlo_fake_controller [--address 127.0.0.1] [--port N] [--cc N] [--zones 1,2,...]\n"
        "                             [--udp-port N] [--broadcast] [--ack] [--quiet]\n"
        "                             [--stations Z:D[:FW[:silent|refuse]],...]\n"
        "                             [--script FILE] [--exit-after-script]\n"
        "                             [--play-transports|--play-demo [--pause-ms N] [--gap-ms N] [--rounds N]]\n"
        "Loopback addresses only. Without --script, commands are read from standard input until its end.\n"
        "--play-transports plays the tests' scripted transports to the connected control centre, N ms\n"
        "apart (default 2000, messages --gap-ms 100 apart), each round under new TANs, until stopped or\n"
        "--rounds are done; it answers the hello for the transports' zones 3 to 6 unless --zones is given,\n"
        "answers the programmer terminal's keys and plays screen texts on the CC's four screens.\n"
        "--play-demo plays the sample installation's traffic instead: transports between its stations in\n"
        "zones 1 to 3, tens of seconds each, several at a time, a round of about 90 s; its TANs follow the\n"
        "clock, so that a demo started again on its history takes new ones.\n"
        "With --zones it plays only the traffic of those zones, as the controller of those zones.\n"
        "While playing, SIGUSR1 takes the controller off the line (its link drops, connects are refused)\n"
        "and the next SIGUSR1 puts it back on the same port.\n"
        "While playing, it answers every hello with its state as well (each zone's state and, with\n"
        "--play-demo, the status of the zones' devices: what it last sent of them, else running and OK)\n"
        "and sends its zones' states every 5 s.\n"
        "--stations plays stations (zone:device, firmware in hex, default 060100) that report their\n"
        "version and take blocks; their zones are announced too.\n"
        "Script commands: send, sendfrom, status, name, route, keepalive, announce, udpannounce, raw,\n"
        "pieces, repeat, garbage, datagram, silent, ack, zones, stations, versions, drop, refuse, wait,\n"
        "waitconnect, waitframes, waitclose, quit.\n",
        stderr);
}

bool number(const char* text, unsigned long max, unsigned long& out) {
    bool ok = false;
    const unsigned long v = QString::fromUtf8(text).toULong(&ok, 0);
    if (!ok || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    FakeController::Config config;
    config.record = false;  // a long run prints, it does not collect
    QString scriptPath;
    bool exitAfterScript = false;
    bool quiet = false;
    bool play = false;
    bool demo = false;
    bool zonesGiven = false;
    TransportPlayer::Options playOptions;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        const bool hasValue = k + 1 < argc;
        unsigned long v = 0;
        if (a == "--address" && hasValue) {
            config.address = argv[++k];
        } else if (a == "--port" && hasValue && number(argv[k + 1], 65535, v)) {
            config.port = static_cast<std::uint16_t>(v);
            ++k;
        } else if (a == "--cc" && hasValue && number(argv[k + 1], 255, v)) {
            config.ccNumber = static_cast<int>(v);
            ++k;
        } else if (a == "--zones" && hasValue) {
            zonesGiven = true;
            for (const QString& z :
                 QString::fromUtf8(argv[++k]).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                const uint zone = z.toUInt(&ok, 0);
                if (!ok || zone > 255) {
                    usage();
                    return 2;
                }
                config.zones.push_back(static_cast<std::uint8_t>(zone));
            }
        } else if (a == "--stations" && hasValue) {
            for (const QString& t : QString::fromUtf8(argv[++k]).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const auto station = kavlo::testing::parseStation(t);
                if (!station) {
                    usage();
                    return 2;
                }
                config.stations.push_back(*station);
            }
        } else if (a == "--udp-port" && hasValue && number(argv[k + 1], 65535, v)) {
            config.udp = true;
            config.udpPort = static_cast<std::uint16_t>(v);
            ++k;
        } else if (a == "--broadcast") {
            config.udpBroadcast = true;
        } else if (a == "--ack") {
            config.autoAck = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--script" && hasValue) {
            scriptPath = QString::fromLocal8Bit(argv[++k]);
        } else if (a == "--exit-after-script") {
            exitAfterScript = true;
        } else if (a == "--play-transports") {
            play = true;
        } else if (a == "--play-demo") {
            play = true;
            demo = true;
        } else if (a == "--pause-ms" && hasValue && number(argv[k + 1], 3'600'000, v)) {
            playOptions.pause = std::chrono::milliseconds(v);
            ++k;
        } else if (a == "--gap-ms" && hasValue && number(argv[k + 1], 60'000, v)) {
            playOptions.gap = std::chrono::milliseconds(v);
            ++k;
        } else if (a == "--rounds" && hasValue && number(argv[k + 1], 0xFFFFFFFFul, v)) {
            playOptions.rounds = static_cast<std::uint32_t>(v);
            ++k;
        } else {
            usage();
            return 2;
        }
    }
    if (config.udpBroadcast && !config.udp) {
        std::fputs("--broadcast needs --udp-port\n", stderr);
        return 2;
    }
    if (play && !scriptPath.isEmpty()) {
        std::fputs("--play-transports and --script exclude each other\n", stderr);
        return 2;
    }
    // With --zones the demo plays only the traffic of those zones: the part of their controller.
    const std::vector<std::uint8_t> playedZones = zonesGiven ? config.zones : std::vector<std::uint8_t>{};
    // The control centre learns the transports' zones from the answer to its hello.
    if (play && !zonesGiven)
        config.zones = demo ? kavlo::testing::demoTransportZones() : kavlo::testing::scriptedTransportZones();
    if (demo) {
        playOptions.scripts = [playedZones](std::uint32_t round, kavlo::TDateTime start) {
            return std::vector<kavlo::testing::ScriptedTransport>{kavlo::testing::demoRound(round, start, playedZones)};
        };
        // A round of its own every 100 s of the clock: TANs repeat only after days.
        playOptions.firstRound = static_cast<std::uint32_t>(std::time(nullptr) / 100 % kavlo::testing::RoundsWithOwnTans);
    }
    // The control centre routes the stations' frames by the zones the hello's answer names.
    for (const auto& st : config.stations)
        if (std::find(config.zones.begin(), config.zones.end(), st.zone) == config.zones.end())
            config.zones.push_back(st.zone);
    // A played installation has zone displays that answer the programmer terminal's keys.
    if (play) config.keypadEcho = true;
    // And a controller that says how its zones and devices are as soon as its link is up, so that a
    // control centre shows them before the first round has reported anything.
    if (play) config.reportOnHello = true;
    if (demo) config.devices = kavlo::testing::demoDevices(playedZones);

    // The fake's thread must not take the stop signals: the main thread waits for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // While playing, SIGUSR1 takes the controller off the line and puts it back, as a controller
    // that is switched off and on again: the link drops and connects are refused meanwhile.
    sigset_t playSignals = stopSignals;
    sigaddset(&playSignals, SIGUSR1);
    if (play) pthread_sigmask(SIG_BLOCK, &playSignals, nullptr);

    FakeController fake(config);
    if (!quiet) fake.setObserver(printEvent);
    if (!fake.start()) {
        std::fprintf(stderr, "kavlo_fake_controller: %s\n", fake.errorText().toUtf8().constData());
        return 2;
    }
    say(QStringLiteral("listening %1 %2").arg(QString::fromStdString(fake.address())).arg(fake.port()));
    if (config.udp)
        say(QStringLiteral("udp %1 %2").arg(QString::fromStdString(fake.address())).arg(fake.udpPort()));

    FakeControllerScript script(fake);
    int failures = 0;
    auto run = [&](const QString& line) {
        QString error;
        const auto r = script.execute(line, &error);
        if (r == FakeControllerScript::Result::Failed) {
            ++failures;
            say(QStringLiteral("error ") + error);
        }
        return r != FakeControllerScript::Result::Quit;
    };

    bool quit = false;
    if (play) {
        std::size_t perRound = 1;  // set before the player starts
        TransportPlayer player(fake, playOptions, [&fake, &perRound, &playedZones](const TransportPlayer::Played& p) {
            // After each round the devices of the demo report their state.
            if (p.complete && p.serial % perRound == perRound - 1)
                for (const kavlo::testing::Message& m : kavlo::testing::demoStatusReports(p.round, playedZones)) fake.send(m);
            QString tans;
            for (const std::uint32_t tan : p.tans)
                tans += QStringLiteral(" %1").arg(tan, 8, 16, QLatin1Char('0'));
            say(QStringLiteral("played %1 round %2 %3 tans%4 messages %5 %6")
                    .arg(p.serial)
                    .arg(p.round)
                    .arg(p.name, tans)
                    .arg(p.messagesSent)
                    .arg(p.complete ? QStringLiteral("complete") : QStringLiteral("cut off")));
        });
        perRound = player.perRound();
        player.start();
        // Until stopped, or until the rounds asked for are done.
        timespec tick{0, 200'000'000};
        siginfo_t info{};
        // Every 3 s a line of screen text for the CC screen viewer, round the four screens.
        bool offline = false;
        for (unsigned n = 0; !player.finished(); ++n) {
            const int sig = sigtimedwait(&playSignals, &info, &tick);
            if (sig == SIGUSR1) {
                offline = !offline;
                if (offline) {
                    fake.refuseConnections(true);
                    fake.dropLink();
                } else if (!fake.refuseConnections(false)) {
                    say(QStringLiteral("error cannot listen again on port %1").arg(fake.port()));
                }
                say(offline ? QStringLiteral("offline") : QStringLiteral("online"));
                continue;
            }
            if (sig > 0) break;
            if (fake.openConnections() == 0) continue;
            // The control centre's status decoder follows only what comes after its own start, a few
            // seconds after the link's: a zone state it meets in a zone it has not seen announced
            // makes it ping, and the answer to that carries the whole state again.
            if (n % 25 == 24) fake.reportZoneStates();
            if (n % 15 != 14) continue;
            const unsigned line = n / 15;
            const auto screen = static_cast<std::uint8_t>(line % 4);
            fake.send(fake.screenText(screen, static_cast<std::uint8_t>((line / 4) % 4),
                                      QStringLiteral("Screen %1: demo line %2\n").arg(screen).arg(line).toLatin1()));
        }
        player.stop();
    } else if (!scriptPath.isEmpty()) {
        QFile file(scriptPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "kavlo_fake_controller: cannot read %s\n",
                         scriptPath.toLocal8Bit().constData());
            return 2;
        }
        while (!quit && !file.atEnd()) quit = !run(QString::fromUtf8(file.readLine()));
        if (!quit && !exitAfterScript) {
            // Keep serving (announcements, printing) until stopped.
            int sig = 0;
            sigwait(&stopSignals, &sig);
        }
    } else {
        // Reading the terminal: the stop signals end the program as usual.
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        std::string line;
        while (!quit && std::getline(std::cin, line)) quit = !run(QString::fromStdString(line));
    }
    // Let queued bytes and a queued drop go out before the link closes with the program.
    fake.waitForSent(std::chrono::seconds(5));
    say(QStringLiteral("done"));
    fake.stop();
    return failures ? 1 : 0;
}
