#pragma once
// Finding the programs the build puts into the program folder, waiting for a condition, files,
// scripts and free ports for tests.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavlo::testing {

// The build's program folder, ending with "/": $KAVLO_PROGRAM_DIR (CTest sets it), else the folder
// "bin/" beside the folder of the running test executable.
QString programDir();

// The folder, ending with "/" and made when missing, where a test puts the pictures a person looks
// at: $KAVLO_TEST_OUTPUT (CTest sets it), else `fallback` in the system's temporary folder.
QString pictureFolder(const QString& fallback);

// programDir() + "kavlo_test_helper".
QString testHelperPath();

// Polls `cond` until it holds or `timeout` has passed, processing the calling thread's Qt events
// between polls (timers and queued calls go on); true when it held.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// The names of process `pid`'s threads as the system shows them (/proc/<pid>/task/*/comm).
QStringList threadNames(qint64 pid);

// What each of process `pid`'s threads is doing, to say why the process has not ended: name, state
// and where it waits in the kernel ("name S wchan; " each).
std::string threadStates(qint64 pid);
// threadStates, then every thread's stack where gdb is installed.
std::string stacksOf(qint64 pid);

// Writes a shell script (mode 0755) to `path`, replacing what was there; false on failure.
bool writeScript(const QString& path, const QString& body);

// Removes `folder` with everything in it and makes it again, empty.
void emptyFolder(const QString& folder);

// The process's current folder is `folder` while the object lives, and the one before again after;
// ok() tells whether the change worked.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_before;
    bool m_ok = false;
};

// Waits until no process named Kavlo3x runs on this machine (up to `timeout`): one that runs makes
// every Kavlo3x started meanwhile a viewer, also one a test builds in its own process. True when
// none runs.
bool waitForNoOtherKavlo3x(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port on 127.0.0.1 where nothing listens (it was free a moment ago); 0 when none was bound.
std::uint16_t closedPort();

// `count` distinct UDP ports that are free now on every local address; empty when they could not
// all be bound.
std::vector<std::uint16_t> freeUdpPorts(int count);

// A Unix socket bound at `path`: a name that exists but that no one can open as a file (not even
// root, unlike a file without permissions). Removed again with the object.
class SocketFile {
public:
    explicit SocketFile(const QString& path);
    ~SocketFile();
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QString m_path;
};

}  // namespace kavlo::testing
