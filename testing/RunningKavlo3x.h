#pragma once
// Kavlo3x as its own process on a demo installation, linked to a fake controller: the start that
// the end-to-end tests share. Ready means started, connected, its send-queue file made and the
// fake's zones announced. The caller sets PUBLIC and XDG_RUNTIME_DIR to the installation's first,
// so that this process sees the program's window.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>

#include "platform/Clock.h"

#include "testing/DemoInstallation.h"

namespace kavlo::testing {

class FakeController;

// Waits until the Kavlo3x of `p` has ended; one that has not by then is told with what each of its
// threads waits for, before the caller's failure kills it.
bool endedOrSaidWhy(QProcess& p, std::chrono::milliseconds timeout = std::chrono::seconds(120));

class RunningKavlo3x {
public:
    enum class Result {
        Ready,
        Busy,    // another Kavlo3x in sight: this one would be a viewer (the test skips). Under
                 // CTest the test runs in a PID namespace of its own (kavlo_test(... PIDNS)), where
                 // only its own processes are in sight; run by hand it may meet a demo's.
        Failed,  // `why` tells what did not come, with the program's logs
    };

    explicit RunningKavlo3x(const DemoInstallation& d) : m_d(d) {}
    // Kills the program when it still runs.
    ~RunningKavlo3x();
    RunningKavlo3x(const RunningKavlo3x&) = delete;
    RunningKavlo3x& operator=(const RunningKavlo3x&) = delete;

    Result start(FakeController& fake, QString& why);
    QProcess& process() { return m_process; }
    // SIGTERM, then the wait for its end.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(120));

private:
    const DemoInstallation& m_d;
    QProcess m_process;
};

// One run of the program on an installation, started at once, what it prints (both channels)
// appended to `output` for a failure report; `extra` is added to its environment.
class Kavlo3xRun {
public:
    Kavlo3xRun(const DemoInstallation& demo, const QString& output, const QProcessEnvironment& extra = {});
    // SIGKILL when it still runs.
    ~Kavlo3xRun() { kill(); }
    Kavlo3xRun(const Kavlo3xRun&) = delete;
    Kavlo3xRun& operator=(const Kavlo3xRun&) = delete;

    bool started() { return m_p.waitForStarted(20000); }
    // The state changes only when QProcess looks: a process that has ended must not count as running.
    bool running();
    // SIGKILL and wait until it is gone, so its presence locks are dropped.
    bool kill();
    // SIGTERM, then the wait for its end.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    int exitCode() const { return m_p.exitCode(); }

    TDateTime launched = 0.0;  // this process's clock at the start

private:
    QProcess m_p;
};

}  // namespace kavlo::testing
