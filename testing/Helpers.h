#pragma once
// Finding the programs the build puts into the program folder, waiting for a condition.

#include <QString>
#include <chrono>
#include <functional>

namespace kavlo::testing {

// The build's program folder, ending with "/": $KAVLO_PROGRAM_DIR (CTest sets it), else the folder
// "bin/" beside the folder of the running test executable.
QString programDir();

// programDir() + "kavlo_test_helper".
QString testHelperPath();

// Polls `cond` until it holds or `timeout` has passed, processing the calling thread's Qt events
// between polls (timers and queued calls go on); true when it held.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20));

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
