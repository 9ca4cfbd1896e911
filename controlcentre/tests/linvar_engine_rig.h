#pragma once
// An engine on loopback for the link and clock tests: log files and data in a temp folder, its UDP
// ports on free ports, wake-ups to 127.255.255.255 and the fake controllers' wake-up port.

#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "controlcentre/QZ30LinvarThread.h"
#include "shared/QZ30Settings.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::testing::linvar {

using namespace std::chrono_literals;

using kavlo::testing::waitUntil;

inline FakeController::Config fakeConfig(int cc, const char* address = "127.0.0.1", bool udp = true,
                                         std::uint16_t udpPort = 0) {
    FakeController::Config c;
    c.address = address;
    c.ccNumber = cc;
    c.udp = udp;
    c.udpBroadcast = udp;
    c.udpPort = udpPort;
    c.announceOnHello = false;  // a quiet controller unless a test wants the announcement
    return c;
}

inline comsettings entryFor(const QString& address, std::uint16_t port, bool debug = false) {
    comsettings e;
    e.active = address != QStringLiteral("none");
    e.debug = debug;
    e.adresse = address;
    e.port = port;
    return e;
}

inline comsettings entryFor(const FakeController& fake, bool debug = false) {
    return entryFor(QString::fromStdString(fake.address()), fake.port(), debug);
}

class EngineRig {
public:
    // wakePort: where the wake-ups go (a fake's UDP port).
    explicit EngineRig(std::uint16_t wakePort) {
        EnvGuard::set("PUBLIC", m_tmp.path());
        m_data = m_tmp.mkdir(QStringLiteral("data"));
        engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"), wakePort);
    }
    ~EngineRig() { engine.reset(); }

    const QString& data() const { return m_data; }
    const TempDir& tmp() const { return m_tmp; }

    // Everything the engine logged under "LinvarLog" so far.
    QString log() const {
        QDir dir(m_tmp.path() + QStringLiteral("Kavlo/Kavlo3x/Kavlo-Logfiles/"));
        QString all;
        for (const QString& name : dir.entryList({QStringLiteral("LinvarLog-*.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    bool connected(int i) const { return engine->linkinfo(i).connected; }

    // One serve of link i, as the cycle does it (for an engine that was not started).
    void serve(int i) {
        std::lock_guard g(engine->enginelock());
        engine->servecontroller(i);
    }

private:
    EnvGuard m_env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir m_tmp;
    QString m_data;

public:
    std::unique_ptr<TQZ30LinvarThread> engine;
};

inline std::size_t countCmd(const FakeController& fake, std::uint8_t cmd) {
    return fake.observed().framesWithCmd(cmd).size();
}

}  // namespace kavlo::testing::linvar
