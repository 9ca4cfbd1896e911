/*
 * Starts the program as a child process and ends it again. RunningKavlo3x::start goes through a
 * chain of waits, each with its own time limit, and returns at the first one that fails;
 * Kavlo3xRun launches in its constructor and leaves the waiting to its caller. Both stop methods
 * share terminateAndWait, which hands over to endedOrSaidWhy for the wait and the report on a
 * timeout. A result of Busy or Failed may leave the process running until stop or the destructor
 * ends it.
 */
#include "testing/RunningKavlo3x.h"

#include <iostream>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"
#include "shared/QZ30Settings.h"
#include "testing/ClockShiftPreload.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"

namespace kavlo::testing {

namespace {

using namespace std::chrono_literals;

int running() {
    // The count includes this test's own child once it runs, hence the test for 0 before the start
    // and for more than 1 after it.
    TQZ3xBasic counter;
    return counter.CheckApplicationRun(QStringLiteral("Kavlo3x.exe"));
}

// SIGTERM, then the wait for the end.
bool terminateAndWait(QProcess& p, std::chrono::milliseconds timeout) {
    if (p.state() == QProcess::NotRunning) return true;
    p.terminate();
    return endedOrSaidWhy(p, timeout);
}

}  // namespace

bool endedOrSaidWhy(QProcess& p, std::chrono::milliseconds timeout) {
    // The state is asked first because waitForFinished also returns false for a process that has
    // already ended.
    if (p.state() == QProcess::NotRunning || p.waitForFinished(int(timeout.count()))) return true;
    std::cout << "Kavlo3x has not ended within " << timeout.count() << " ms; its threads: " << stacksOf(p.processId())
              << std::endl;
    return false;
}

RunningKavlo3x::~RunningKavlo3x() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(20000);
    }
}

bool RunningKavlo3x::stop(std::chrono::milliseconds timeout) { return terminateAndWait(m_process, timeout); }

RunningKavlo3x::Result RunningKavlo3x::start(FakeController& fake, QString& why) {
    // A Kavlo3x that some other run started on this machine would make this one a viewer.
    if (!waitUntil([] { return running() == 0; }, 120s)) return Result::Busy;
    // QProcess takes its environment and channels at launch, so they must be set before start().
    // m_d is a reference: the installation must outlive this object.
    QProcessEnvironment env = m_d.programEnvironment();
    addClockShiftPreload(env);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(m_d.program, {});
    if (!m_process.waitForStarted(20000)) {
        why = QStringLiteral("Kavlo3x did not start: ") + m_process.errorString();
        return Result::Failed;
    }
    if (!waitUntil([] { return TSettings::mainrunning(); }, 60s)) {
        why = QStringLiteral("no launcher bar window");
        return Result::Failed;
    }
    if (!fake.waitForConnection(60s)) {
        // Started beside another run's Kavlo3x after all, this one is a viewer and never connects.
        if (running() > 1) return Result::Busy;
        // The logs are gathered only on this path, the message log last, so that `why` shows how
        // far the program came.
        QByteArray logs;
        for (const QString& n : files::listFolder(m_d.logFolder, QStringLiteral("*.log")))
            logs += readFile(m_d.logFolder + n);
        logs += readFile(m_d.messageLog);
        why = QStringLiteral("no connection; Kavlo3x processes: %1\n").arg(running()) + QString::fromUtf8(logs);
        return Result::Failed;
    }
    if (!waitUntil([this] { return !files::listFolder(m_d.canFolder, QStringLiteral("QZ20SendCAN*.CAN")).isEmpty(); },
                   60s)) {
        why = QStringLiteral("no send-queue file");
        return Result::Failed;
    }
    if (!fake.waitForCmd(164, 60s).has_value()) {
        why = QStringLiteral("no zone announced");
        return Result::Failed;
    }
    return Result::Ready;
}

Kavlo3xRun::Kavlo3xRun(const DemoInstallation& demo, const QString& output, const QProcessEnvironment& extra) {
    QProcessEnvironment env = demo.programEnvironment();
    // Inserted over the installation's variables, so `extra` wins where both name the same one;
    // the preload is added afterwards to the merged result.
    env.insert(extra);
    addClockShiftPreload(env);
    m_p.setProcessEnvironment(env);
    m_p.setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the text of earlier runs that wrote to the same file.
    m_p.setStandardOutputFile(output, QIODevice::Append);
    // Taken before the launch, so it is not later than the process's own start.
    launched = clock::now();
    m_p.start(demo.program, {});
}

bool Kavlo3xRun::running() {
    // A wait of 0 ms does not block but lets QProcess notice an end that has already happened.
    m_p.waitForFinished(0);
    return m_p.state() == QProcess::Running;
}

bool Kavlo3xRun::kill() {
    // A process that has ended, or did not start at all, counts as killed; otherwise the result
    // tells whether it was gone within 20 seconds.
    if (m_p.state() == QProcess::NotRunning) return true;
    m_p.kill();
    return m_p.waitForFinished(20000);
}

bool Kavlo3xRun::stop(std::chrono::milliseconds timeout) { return terminateAndWait(m_p, timeout); }

}  // namespace kavlo::testing
