#pragma once
// One installation for a test executable that builds the whole control-centre program in its own
// process. The settings object takes its folders once per process, and the window registry of the
// process must be its own, so the environment is set before anything reads it: call
// inProcessInstallation() from a namespace-scope initialiser of the test.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::testing {

// Every controller of the settings unused: address "none", the default port 6161, not active.
inline void setNoControllers(properties& p) {
    for (std::size_t n = 1; n <= 254; ++n) {
        p.cc[n].adresse = QStringLiteral("none");
        p.cc[n].port = 6161;
        p.cc[n].active = false;
    }
}

// Only controller 1 in use, on 127.0.0.1 at `port`.
inline void setOneLoopbackController(properties& p, std::uint16_t port) {
    setNoControllers(p);
    p.cc[1].adresse = QStringLiteral("127.0.0.1");
    p.cc[1].port = port;
    p.cc[1].active = true;
}

struct InProcessInstallation {
    InProcessInstallation() {
        ::setenv("PUBLIC", (root.path() + QStringLiteral("public")).toUtf8().constData(), 1);
        ::unsetenv("ALLUSERSPROFILE");
        const QString run = root.mkdir(QStringLiteral("run")).chopped(1);
        ::chmod(QFile::encodeName(run).constData(), 0700);
        ::setenv("XDG_RUNTIME_DIR", run.toUtf8().constData(), 1);
        // Free UDP ports and loopback wake-ups for the engine.
        ::setenv("KAVLO_UDP_PORT1", "0", 1);
        ::setenv("KAVLO_UDP_PORT2", "0", 1);
        ::setenv("KAVLO_UDP_BROADCAST", "127.255.255.255", 1);
        ini = root.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = root.mkdir(QStringLiteral("data"));
        otherdata = root.mkdir(QStringLiteral("data2"));
        programs = root.mkdir(QStringLiteral("programs"));
    }

    // The start of each test: the four folders empty but for the data folder's CAN-Data, and the
    // process's settings back to their defaults with the folders their first use found (they are
    // taken only once per process). Returns those folders, for the test to check that they are
    // this installation's.
    const qzdirectorys& reset() {
        for (const QString& folder : {ini, data, otherdata, programs}) emptyFolder(folder);
        QDir().mkpath(data + QStringLiteral("CAN-Data"));
        TSettings& s = TSettings::instance();
        s.initdirs();
        static const qzdirectorys dirs = s.current().dirs;
        s.current() = properties{};
        s.current().dirs = dirs;
        return dirs;
    }

    TempDir root;
    QString ini;        // the ini folder
    QString data;       // the data folder
    QString otherdata;  // a second data folder, for a change of folder
    QString programs;   // a program folder for stub programs
};

inline InProcessInstallation& inProcessInstallation() {
    static InProcessInstallation i;
    return i;
}

}  // namespace kavlo::testing
