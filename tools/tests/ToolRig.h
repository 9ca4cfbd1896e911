#pragma once
// What the tools' form tests stand on: a demo installation in a temp folder (ini folder with
// QZ3X.ini and the shipped language file, data folder with its CAN-Data folder), the environment
// pointing there, and a helper process that holds the main program's launcher-bar caption.

#include <QFile>
#include <QProcess>
#include <QString>
#include <initializer_list>
#include <memory>

#include "platform/Files.h"
#include "shared/QZ30Settings.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::testing {

struct ToolRig {
    TempDir dir;
    EnvGuard env{"PUBLIC", "XDG_RUNTIME_DIR", "ALLUSERSPROFILE"};
    DemoInstallation inst;
    std::unique_ptr<QProcess> launcher;

    explicit ToolRig(bool transparent = true) {
        inst = makeDemoInstallation(dir.path(), 0);
        if (!inst.ok()) return;
        EnvGuard::set("PUBLIC", inst.publicFolder.chopped(1));
        EnvGuard::set("XDG_RUNTIME_DIR", inst.runtimeFolder.chopped(1));
        ::unsetenv("ALLUSERSPROFILE");
        files::copyFile(programDir() + QStringLiteral("qz3xlanguage.qzw"), inst.iniFolder + QStringLiteral("qz3xlanguage.qzw"),
                        true);
        if (!transparent) {
            TSettings s;
            properties p;
            s.initdirs();
            s.getproperties(p);
            s.current().transparent = false;
            s.writesettings();
        }
    }

    bool ok() const { return inst.ok(); }

    // Exactly these controllers configured (on loopback; nothing listens).
    void setControllers(std::initializer_list<int> numbers) {
        TSettings s;
        properties p;
        s.initdirs();
        s.getproperties(p);
        for (comsettings& c : s.current().cc) c = comsettings{false, false, QStringLiteral("none"), 0, 0};
        for (const int n : numbers) {
            comsettings& c = s.current().cc[static_cast<std::size_t>(n)];
            c.active = true;
            c.adresse = QStringLiteral("127.0.0.1");
            c.port = 1;
        }
        s.current().server = numbers.size() > 0;
        s.writesettings();
    }

    // The launcher bar "RI3rOvavuDov" held by a second process, until dropLauncher().
    bool holdLauncher() {
        launcher = std::make_unique<QProcess>();
        launcher->setProcessEnvironment(inst.processEnvironment());
        launcher->start(testHelperPath(), {QStringLiteral("hold-window"), TSettings::kMainCaption, QStringLiteral("120")});
        // Guards for a hang: a loaded machine may take seconds to start the helper.
        if (!launcher->waitForStarted(60000)) return false;
        return waitUntil([this] { return launcher->canReadLine() || launcher->state() == QProcess::NotRunning; },
                         std::chrono::seconds(60)) &&
               launcher->readLine().trimmed() == "ready";
    }
    void dropLauncher() {
        if (!launcher) return;
        launcher->closeWriteChannel();
        launcher->waitForFinished(10000);
        launcher.reset();
    }
    ~ToolRig() { dropLauncher(); }
};

}  // namespace kavlo::testing
