#pragma once
// Programs from the program folder on a desktop with a window manager (see
// testing/with-window-manager), as a person meets them: their windows as the window manager lists
// them, a picture of the largest, and their end as a person ends them (the tools when the launcher
// bar goes, the others by their window's close button, the file manager by itself).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "testing/DesktopWindows.h"
#include "testing/Helpers.h"

namespace kavlo::testing::desktop {

using Window = kavlo::testing::DesktopWindow;
using kavlo::testing::closeWindow;
using kavlo::testing::windowsOf;

enum class Ends { WithTheBar, ByItsCloseButton, ByItself };

struct Program {
    const char* name;
    QStringList arguments;
    Ends ends;
};

// Every program beside the control centre, in the order a test starts them.
inline std::vector<Program> toolsAsInstalled() {
    return {
        {"QZ3xHistory", {}, Ends::WithTheBar},
        {"QZ3xSetupEd", {}, Ends::WithTheBar},
        {"QZ3xProgrammer", {}, Ends::WithTheBar},
        {"QZ3xFCCDisplay", {}, Ends::WithTheBar},
        {"QZ3xTracix", {}, Ends::WithTheBar},
        {"QZ3xVistane", {}, Ends::WithTheBar},
        {"QZ20StationPanel", {}, Ends::ByItsCloseButton},
        {"QZ3xFileManager", {}, Ends::ByItself},
        {"QZ3xLanguageTool", {}, Ends::ByItsCloseButton},
        {"QZ3xRelaunch", {}, Ends::ByItsCloseButton},
    };
}

struct Running {
    const Program* program;
    std::unique_ptr<QProcess> process;
};

// `KAVLO_TEST_OUTPUT`, else a folder of the temporary folder; ends with "/".
inline QString outputFolder(const char* fallback) {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QLatin1Char('/') + QLatin1String(fallback));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

// Programs started from one folder with one environment; what went wrong is collected in
// `failures`, each naming its program.
class Desktop {
public:
    Desktop(QString programFolder, QProcessEnvironment env, QString scratch, QString pictures)
        : m_folder(std::move(programFolder)), m_env(std::move(env)), m_scratch(std::move(scratch)),
          m_pictures(std::move(pictures)) {
        m_running.reserve(64);  // references handed out stay valid
    }

    QStringList failures;

    Running& start(const Program& p, const QString& folder = {}) {
        auto proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(m_env);
        const QString from = folder.isEmpty() ? m_folder : folder;
        proc->setWorkingDirectory(from);
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->setStandardOutputFile(m_scratch + QString::fromLatin1(p.name) + QStringLiteral(".out"));
        proc->start(from + QString::fromLatin1(p.name), p.arguments);
        if (!proc->waitForStarted(20000)) failures << QString::fromLatin1(p.name) + QStringLiteral(" did not start");
        m_running.push_back({&p, std::move(proc)});
        return m_running.back();
    }

    // Its largest window once shown and painted; its picture is saved as <prefix><name>.png.
    std::vector<Window> picture(Running& r, const QString& prefix = {}) {
        using namespace std::chrono_literals;
        std::vector<Window> shown;
        const bool appeared = waitUntil(
            [&] {
                QCoreApplication::processEvents();
                if (r.process->state() == QProcess::NotRunning) return true;
                shown = windowsOf(r.process->processId());
                return !shown.empty();
            },
            90s);
        if (!appeared || shown.empty()) {
            if (r.program->ends != Ends::ByItself)
                failures << QStringLiteral("%1 showed no window").arg(QString::fromLatin1(r.program->name));
            return shown;
        }
        QThread::msleep(1500);  // its first paint
        QCoreApplication::processEvents();
        shown = windowsOf(r.process->processId());
        if (shown.empty()) return shown;
        const QPixmap pix = QGuiApplication::primaryScreen()->grabWindow(shown.front().id);
        pix.save(m_pictures + prefix + QString::fromLatin1(r.program->name) + QStringLiteral(".png"));
        return shown;
    }

    // Waits for every program started to end as it ends (`main` is told to go first), each with
    // exit code 0 within `within`.
    void endAll(Running* main, std::chrono::milliseconds within = std::chrono::seconds(90)) {
        if (main) main->process->terminate();
        for (Running& r : m_running) {
            const QString name = QString::fromLatin1(r.program->name);
            // A close sent while the program still sets its window up may come too early for it.
            if (r.program->ends == Ends::ByItsCloseButton) {
                QElapsedTimer t;
                t.start();
                while (r.process->state() != QProcess::NotRunning && t.elapsed() < within.count()) {
                    for (const Window& w : windowsOf(r.process->processId())) closeWindow(w.id);
                    r.process->waitForFinished(2000);
                }
            }
            ended(r, name, within);
        }
        m_running.clear();
    }

    // Checks that `r` ended (or ends within `within`) with exit code 0.
    void ended(Running& r, const QString& name, std::chrono::milliseconds within) {
        // waitForFinished says false for a program that has already ended.
        if (r.process->state() != QProcess::NotRunning && !r.process->waitForFinished(int(within.count()))) {
            failures << name + QStringLiteral(" still runs");
            r.process->kill();
            r.process->waitForFinished(10000);
            return;
        }
        if (r.process->exitStatus() != QProcess::NormalExit || r.process->exitCode() != 0)
            failures << QStringLiteral("%1 ended with %2 (%3)")
                            .arg(name)
                            .arg(r.process->exitCode())
                            .arg(r.process->exitStatus() == QProcess::NormalExit ? QStringLiteral("exit")
                                                                                 : QStringLiteral("crash"));
    }

private:
    QString m_folder;
    QProcessEnvironment m_env;
    QString m_scratch;
    QString m_pictures;
    std::vector<Running> m_running;
};

}  // namespace kavlo::testing::desktop
